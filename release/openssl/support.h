// Internal to the OpenSSL backend files (crypto.cpp, signer.cpp): owning handles for OpenSSL
// objects, PEM reading from memory, and the one check that a key is a P-256 EC key.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "platform/owned_ptr.h"

namespace lumen::openssl {

using TBio = TOwnedPtr<BIO, &BIO_free>;
using TPkey = TOwnedPtr<EVP_PKEY, &EVP_PKEY_free>;
using TMdCtx = TOwnedPtr<EVP_MD_CTX, &EVP_MD_CTX_free>;

// A read-only memory BIO over `text` (which must outlive it).
TBio MemoryBio(std::string_view text);
// A fresh digest context; raises EReleaseRefused when none can be made.
TMdCtx NewMdCtx();
// The contents of a memory BIO that was written to.
std::string BioText(BIO* bio);

// Raises EReleaseRefused naming `what` unless `key` is an EC key on P-256 (prime256v1).
void RequireP256Key(EVP_PKEY* key, std::string_view what);

// Empties OpenSSL's error queue of this thread, so that a refusal leaves nothing behind for the
// next caller to misread.
void ClearErrors() noexcept;

}  // namespace lumen::openssl
