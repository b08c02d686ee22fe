// Strict readers of the text forms the release files use: canonical decimals, lower-case hex and
// canonical base64. Each returns none for anything but the one accepted spelling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumen {

inline constexpr uint64_t kMaxReleaseNumber = 0x7FFF'FFFF'FFFF'FFFFull;  // 2^63-1

// "0" or a non-zero digit followed by digits, no sign, at most kMaxReleaseNumber.
std::optional<uint64_t> ParseDecimal(std::string_view text);

// Exactly `bytes` bytes written as 2 * bytes lower-case hex digits, into `out`.
bool ParseLowerHex(std::string_view text, std::span<uint8_t> out);

// Standard base64 (RFC 4648 alphabet with + and /), padded with = to a multiple of 4 characters,
// no line breaks, the unused bits of the last character zero. The empty text is refused.
std::optional<std::vector<uint8_t>> ParseBase64(std::string_view text);
std::string Base64(std::span<const uint8_t> bytes);

}  // namespace lumen
