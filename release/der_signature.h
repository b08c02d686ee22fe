// Strict reading of a DER ECDSA-Sig-Value for P-256, shared by every crypto backend, so that all
// of them refuse the same encodings whatever their library would tolerate.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace lumen {

// r and s as 32-byte big-endian numbers (the form CNG verifies).
struct TP256SignatureValues {
  std::array<uint8_t, 32> r{};
  std::array<uint8_t, 32> s{};
};

// The values of `der` when it is exactly one canonical SEQUENCE { INTEGER r, INTEGER s } (definite
// short-form lengths, minimal integers, nothing after it) with 0 < r, s < the P-256 group order;
// otherwise none.
std::optional<TP256SignatureValues> ParseP256DerSignature(std::span<const uint8_t> der);

}  // namespace lumen
