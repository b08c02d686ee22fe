// The reference MD5 through OpenSSL's EVP interface.
#include "tests/support/reference_md5.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace lumen::test {

// Holds one EVP digest context for the object's whole life; Free hands it to EVP_MD_CTX_free when
// the object is destroyed.
struct ReferenceMd5::TImpl {
  struct Free {
    void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
};

// A null context or a failed MD5 initialisation throws here, so Update and Final can assume a
// ready MD5 context.
ReferenceMd5::ReferenceMd5() : impl_(std::make_unique<TImpl>()) {
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx.get(), EVP_md5(), nullptr) != 1)
    throw std::runtime_error("MD5 set-up failed");
}

ReferenceMd5::~ReferenceMd5() = default;

void ReferenceMd5::Update(const void* data, size_t length) {
  if (EVP_DigestUpdate(impl_->ctx.get(), data, length) != 1) throw std::runtime_error("MD5 failed");
}

// The digest is read into a 16-byte array, and any length other than 16 is treated as failure.
std::array<uint8_t, 16> ReferenceMd5::Final() {
  std::array<uint8_t, 16> out{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(impl_->ctx.get(), out.data(), &length) != 1 || length != out.size())
    throw std::runtime_error("MD5 failed");
  return out;
}

}  // namespace lumen::test
