// The reference MD5 through the system's BCrypt hash provider.
#include "tests/support/reference_md5.h"

#include <windows.h>
// windows.h first: bcrypt.h uses its types.
#include <bcrypt.h>

#include <limits>
#include <stdexcept>

namespace lumen::test {

// Owns both handles. The hash is destroyed before its algorithm provider is closed, because the
// hash was created from that provider.
struct ReferenceMd5::TImpl {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~TImpl() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

// impl_ is fully built before either BCrypt call, so if the constructor throws, its destructor
// still releases whichever handle was opened.
ReferenceMd5::ReferenceMd5() : impl_(std::make_unique<TImpl>()) {
  if (!BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(&impl_->algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0)) ||
      !BCRYPT_SUCCESS(BCryptCreateHash(impl_->algorithm, &impl_->hash, nullptr, 0, nullptr, 0, 0)))
    throw std::runtime_error("MD5 set-up failed");
}

ReferenceMd5::~ReferenceMd5() = default;

void ReferenceMd5::Update(const void* data, size_t length) {
  // BCryptHashData takes a 32-bit count.
  auto* bytes = static_cast<UCHAR*>(const_cast<void*>(data));
  // Feeds the data in pieces of at most ULONG's maximum. For example, 2^32 + 10 bytes go in as
  // 4294967295 bytes and then 11; a length of 0 makes no call at all.
  while (length > 0) {
    const ULONG piece = static_cast<ULONG>(
        length < std::numeric_limits<ULONG>::max() ? length : std::numeric_limits<ULONG>::max());
    if (!BCRYPT_SUCCESS(BCryptHashData(impl_->hash, bytes, piece, 0)))
      throw std::runtime_error("MD5 failed");
    bytes += piece;
    length -= piece;
  }
}

// MD5 is 16 bytes, which is the size passed to BCryptFinishHash; after this the hash takes no more
// data.
std::array<uint8_t, 16> ReferenceMd5::Final() {
  std::array<uint8_t, 16> out{};
  if (!BCRYPT_SUCCESS(BCryptFinishHash(impl_->hash, out.data(), static_cast<ULONG>(out.size()), 0)))
    throw std::runtime_error("MD5 failed");
  return out;
}

}  // namespace lumen::test
