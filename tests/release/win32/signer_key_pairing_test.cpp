// The CNG signer's check that a private key file's public half belongs to its scalar: the file's
// point is what gets published, while the signatures come from the scalar alone.
#include <gtest/gtest.h>

#include "release/p256_private_key.h"
#include "release/signer.h"

namespace lumen::test {
namespace {

TEST(ReleaseSignerTest, RefusesAKeyWhosePublicHalfIsAnotherKeys) {
  const TKeyPairPem mine = GenerateP256KeyPair();
  const TKeyPairPem other = GenerateP256KeyPair();
  TP256PrivateKey mixed = ReadP256PrivateKey(mine.privateKeyPem, "key");
  mixed.publicKey = ReadP256PublicKey(other.publicKeyPem, "key");
  // Each half still reads on its own, so only the pairing check can refuse the mixture.
  EXPECT_EQ(P256PublicKeyPem(ReadP256PrivateKey(P256PrivateKeyPem(mixed), "key").publicKey),
            other.publicKeyPem);
  EXPECT_THROW(TReleaseSigner{P256PrivateKeyPem(mixed)}, EReleaseRefused);
  EXPECT_NO_THROW(TReleaseSigner{mine.privateKeyPem});
}

}  // namespace
}  // namespace lumen::test
