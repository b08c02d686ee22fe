// Owning handles for the system's BCrypt (CNG) objects, shared by the Windows backends of the
// archive's and the release module's cryptography. Windows only.
#pragma once

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include "platform/owned_ptr.h"

namespace lumen::bcrypt {

inline void CloseAlgorithm(void* handle) noexcept {
  BCryptCloseAlgorithmProvider(handle, 0);
}
inline void DestroyKey(void* handle) noexcept {
  BCryptDestroyKey(handle);
}
inline void DestroyHash(void* handle) noexcept {
  BCryptDestroyHash(handle);
}

// A key or hash must go before the provider it was made from: declare it after the provider.
using TAlgorithm = TOwnedPtr<void, &CloseAlgorithm>;
using TKey = TOwnedPtr<void, &DestroyKey>;
using THash = TOwnedPtr<void, &DestroyHash>;

// BCrypt takes non-const pointers for input it only reads.
inline PUCHAR Input(const void* bytes) {
  return static_cast<PUCHAR>(const_cast<void*>(bytes));
}

}  // namespace lumen::bcrypt
