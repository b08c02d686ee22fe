// P-256 verification against keys and signatures the openssl command line makes afresh for each
// run, put through the shared alteration cases, and keys that must not be used.
#include "release/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/release/posix/openssl_cli.h"
#include "tests/release/signature_cases.h"

namespace lumen::test {
namespace {

class P256VerifyTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  const std::string message_ = "lumen-courier-release 1\nkey test\n";
};

TEST_F(P256VerifyTest, CliSignatureVerifiesAndEveryAlterationFails) {
  const TCliKeyPair key = CliKeyPair(dir_, "p256", "prime256v1");
  const Bytes der = CliSign(dir_, key, message_);
  ExpectSignatureAlterationsRefused(key.publicPem, message_, der);
  ExpectKeyAlterationsRefused(key.publicPem, message_, der);
}

TEST_F(P256VerifyTest, KeysOtherThanOneP256PublicKeyAreRefused) {
  const TCliKeyPair p256 = CliKeyPair(dir_, "p256", "prime256v1");
  const TOtherKeys others{CliKeyPair(dir_, "other", "P-256").publicPem,
                          CliKeyPair(dir_, "p384", "secp384r1").publicPem,
                          CliKeyPair(dir_, "k1", "secp256k1").publicPem,
                          CliKeyPair(dir_, "rsa", "rsa").publicPem, ReadTextFile(p256.privatePath)};
  ExpectOtherKeysRefused(p256.publicPem, others, message_, CliSign(dir_, p256, message_));
}

}  // namespace
}  // namespace lumen::test
