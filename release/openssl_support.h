// Internal to the OpenSSL backend files (crypto_openssl.cpp, signer_openssl.cpp): owning handles
// for OpenSSL objects, PEM reading from memory, and the one check that a key is a P-256 EC key.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

namespace lumen::openssl {

struct TBioFree {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct TPkeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct TMdCtxFree {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
using TBio = std::unique_ptr<BIO, TBioFree>;
using TPkey = std::unique_ptr<EVP_PKEY, TPkeyFree>;
using TMdCtx = std::unique_ptr<EVP_MD_CTX, TMdCtxFree>;

// A read-only memory BIO over `text` (which must outlive it).
TBio MemoryBio(std::string_view text);
// A fresh digest context; raises EReleaseRefused when none can be made.
TMdCtx NewMdCtx();
// The contents of a memory BIO that was written to.
std::string BioText(BIO* bio);

// `pem` must hold one PEM block labelled `label` and nothing else but white space around it;
// raises EReleaseRefused naming `what` otherwise. OpenSSL's own readers skip text before a block
// and ignore text after it, which would let a damaged key file pass unnoticed. Returns the block
// without the white space, which those readers do not take before the first line.
std::string_view RequireSinglePemBlock(std::string_view pem, std::string_view label,
                                       std::string_view what);

// Raises EReleaseRefused naming `what` unless `key` is an EC key on P-256 (prime256v1).
void RequireP256Key(EVP_PKEY* key, std::string_view what);

// Empties OpenSSL's error queue of this thread, so that a refusal leaves nothing behind for the
// next caller to misread.
void ClearErrors() noexcept;

}  // namespace lumen::openssl
