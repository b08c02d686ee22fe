// What deriving AES keys costs libcrypto: its allocations are counted, because a derivation that
// copies a library context per round turns the thousand rounds of every password try into
// thousands of allocations.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/cipher_primitives.h"

namespace lumen {
namespace {

// Every allocation libcrypto makes in this test binary is counted. The functions can only be
// replaced before libcrypto's first allocation, hence a static initializer.
std::atomic<int64_t> gCryptoAllocations{0};
void* CountingMalloc(size_t n, const char*, int) {
  ++gCryptoAllocations;
  return std::malloc(n);
}
void* CountingRealloc(void* p, size_t n, const char*, int) {
  ++gCryptoAllocations;
  return std::realloc(p, n);
}
void CountingFree(void* p, const char*, int) {
  std::free(p);
}
const bool gCountingCryptoAllocations =
    CRYPTO_set_mem_functions(CountingMalloc, CountingRealloc, CountingFree) == 1;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

const std::vector<uint8_t> kSalt = {'0', '1', '2', '3', '4', '5', '6', '7',
                                    '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

TEST(KeyDerivationCost, RoundsAllocateNothing) {
  // Under AddressSanitizer libcrypto has allocated before any initializer of ours runs, and from
  // then on its functions stay; the plain build counts.
  if (!gCountingCryptoAllocations && kAddressSanitizer) {
    GTEST_SKIP() << "libcrypto allocated before it could be counted";
  }
  ASSERT_TRUE(gCountingCryptoAllocations);
  auto allocations = [&](int rounds) {
    const int64_t before = gCryptoAllocations;
    Pbkdf2HmacSha1("secret", kSalt, rounds, 66);
    return gCryptoAllocations - before;
  };
  allocations(1);  // libcrypto's own one-time set-up
  EXPECT_EQ(allocations(1000), allocations(1));
}

}  // namespace
}  // namespace lumen
