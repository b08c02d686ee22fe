// Internal to the platform module: a single-byte code page as a table, filled by each platform
// from its own conversion service, read the same way everywhere.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumen {

struct TSingleByteCodePage {
  static constexpr char16_t kUnassigned = 0xFFFD;

  // Byte b stands for unit; a unit of kUnassigned leaves the byte without a character.
  void Assign(unsigned char b, char16_t unit);

  std::array<char16_t, 256> toWide{};
  std::unordered_map<char16_t, char> fromWide;
};

// Unassigned bytes become U+FFFD; characters without a byte become '?'.
std::u16string DecodeSingleByte(const TSingleByteCodePage& page, std::string_view bytes);
std::string EncodeSingleByte(const TSingleByteCodePage& page, std::u16string_view wide);

}  // namespace lumen
