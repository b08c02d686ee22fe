// Internal to the release module: what the P-256 public and private key readers share, the DER
// inside a PEM block and the algorithm identifier of a P-256 key.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lumen::p256der {

// Object identifiers as their DER content bytes: id-ecPublicKey (1.2.840.10045.2.1) and
// prime256v1 (1.2.840.10045.3.1.7).
inline constexpr uint8_t kEcPublicKeyOid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
inline constexpr uint8_t kP256Oid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// Raises EReleaseRefused as "<what> <why>".
[[noreturn]] void Refuse(std::string_view what, std::string_view why);

// The base64 between the first and the last line of `block` (as RequireSinglePemBlock returns
// it), its line breaks dropped, decoded; none when that text is not base64. The text on the way
// is wiped, as it may be a private key's.
std::optional<std::vector<uint8_t>> PemBlockDer(std::string_view block);

// Raises unless `algorithm` is the AlgorithmIdentifier content of an EC key on P-256.
void RequireP256Algorithm(std::span<const uint8_t> algorithm, std::string_view what);

}  // namespace lumen::p256der
