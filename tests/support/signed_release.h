// A publisher for tests: a P-256 key made for the run (or one given), and signed release
// statements for archives, written as the publishing tool writes them, for tests to serve whole
// or spoiled.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "release/signer.h"
#include "release/statement.h"

namespace lumen::test {

// Everything an update server publishes for one signed release.
struct TSignedRelease {
  std::string archive;    // Lumen_Courier.zip
  std::string digest;     // update.md5: the program's MD5
  std::string statement;  // Lumen_Courier.zip.sig
  TReleaseStatement fields;
};

class TTestPublisher {
 public:
  // A fresh key pair under `keyId`.
  explicit TTestPublisher(std::string keyId = "lumen-test");
  // The given private key (PEM) under `keyId`.
  TTestPublisher(std::string keyId, const std::string& privateKeyPem);
  ~TTestPublisher();

  // The public half, as an updater is given it.
  TReleaseKey Key() const;
  // The fields that describe `archive`, whose program is `program`, as release `serial`.
  TReleaseStatement Describe(const std::string& archive, const std::string& program,
                             uint64_t serial) const;
  // The statement file for `fields` exactly as given, signed with this key.
  std::string Sign(const TReleaseStatement& fields) const;
  TSignedRelease Release(const std::string& archive, const std::string& program,
                         uint64_t serial) const;

 private:
  std::string keyId_;
  std::unique_ptr<TReleaseSigner> signer_;
};

}  // namespace lumen::test
