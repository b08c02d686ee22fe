// Signed releases for tests, made with the release module's own signer: what a test serves is
// byte for byte what a publisher would.
#include "tests/support/signed_release.h"

#include <utility>

#include "digest/md5.h"
#include "release/crypto.h"

namespace lumen::test {

TTestPublisher::TTestPublisher(std::string keyId)
    : TTestPublisher(std::move(keyId), GenerateP256KeyPair().privateKeyPem) {}

TTestPublisher::TTestPublisher(std::string keyId, const std::string& privateKeyPem)
    : keyId_(std::move(keyId)), signer_(std::make_unique<TReleaseSigner>(privateKeyPem)) {}

TTestPublisher::~TTestPublisher() = default;

TReleaseKey TTestPublisher::Key() const {
  return {keyId_, signer_->PublicKeyPem()};
}

TReleaseStatement TTestPublisher::Describe(const std::string& archive, const std::string& program,
                                           uint64_t serial) const {
  TReleaseStatement fields;
  fields.keyId = keyId_;
  fields.serial = serial;
  fields.archiveSize = archive.size();
  fields.archiveSha256 = Sha256(archive);
  fields.entrySize = program.size();
  fields.entrySha256 = Sha256(program);
  fields.entryMd5 = GetMD5(program);
  return fields;
}

std::string TTestPublisher::Sign(const TReleaseStatement& fields) const {
  return StatementText(fields, signer_->Sign(StatementBody(fields)));
}

TSignedRelease TTestPublisher::Release(const std::string& archive, const std::string& program,
                                       uint64_t serial) const {
  TSignedRelease release;
  release.archive = archive;
  release.fields = Describe(archive, program, serial);
  release.digest = release.fields.entryMd5;
  release.statement = Sign(release.fields);
  return release;
}

}  // namespace lumen::test
