// A certificate authority made for one test run (the openssl command line into a scratch
// folder), and the server certificates it issues: what an https update server is tested with.
#pragma once

#include <string>

#include "tests/support/posix/loopback_server.h"
#include "tests/support/scratch_dir.h"

namespace lumen::test {

class TTestCertificateAuthority {
 public:
  // A fresh P-256 authority; throws std::runtime_error when openssl fails.
  TTestCertificateAuthority();

  // The authority's certificate (PEM), what a client is told to trust.
  std::string CaFile() const { return dir_ / "ca.pem"; }
  // A server certificate and key issued by this authority for the subjectAltName given, such as
  // "IP:127.0.0.1" or "DNS:updates.example".
  TTlsIdentity Issue(const std::string& subjectAltName);

 private:
  ScratchDir dir_;
  int issued_ = 0;
};

// Two authorities shared by the tests of a process, made on first use: the one a client is told
// to trust, and a stranger to it.
TTestCertificateAuthority& TrustedTestAuthority();
TTestCertificateAuthority& StrangerTestAuthority();

}  // namespace lumen::test
