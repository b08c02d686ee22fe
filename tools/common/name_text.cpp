// Escaping entry names for a terminal and reading the escapes back. Names come from the archive
// and anyone can write them: a line break would split one listing line into two, an escape
// sequence would drive the terminal, a NUL would end the name early in any C string. The escape
// character is "%" rather than "\" because "\" already means "/" to the updater's lookup.
#include "tools/common/name_text.h"

#include <cstdint>

#include "platform/codepage.h"

namespace lumen::tools {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool IsHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// Characters that are valid text but would move, hide or break what follows them on a line.
bool IsLayoutControl(char16_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE ||
         c == 0xFFFF;
}

void AppendHex(std::string& out, uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += kHexDigits[(value >> shift) & 0xF];
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the digits hex digits at text[at], or -1 when they are not all there.
int32_t HexAt(std::string_view text, size_t at, int digits) {
  if (at > text.size() || text.size() - at < static_cast<size_t>(digits)) return -1;
  int32_t value = 0;
  for (int k = 0; k < digits; ++k) {
    const int d = HexValue(text[at + static_cast<size_t>(k)]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

// Text with every unit for which escaped() holds written as an escape, the rest as UTF-8.
template <typename Escaped>
std::string Escape(std::u16string_view text, Escaped escaped) {
  std::string out;
  out.reserve(text.size());
  size_t plainFrom = 0;  // start of the run of units shown as themselves
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      ++i;  // a whole pair is one character and shown as such
      continue;
    }
    if (!escaped(c)) continue;
    out += WideToUtf8(text.substr(plainFrom, i - plainFrom));
    const bool byte = c <= 0xFF;
    out += byte ? "%" : "%u";
    AppendHex(out, c, byte ? 2 : 4);
    plainFrom = i + 1;
  }
  out += WideToUtf8(text.substr(plainFrom));
  return out;
}

}  // namespace

std::string ShowName(std::u16string_view name) {
  return Escape(name, [](char16_t c) {
    return IsControl(c) || c == u'%' || IsHighSurrogate(c) || IsLowSurrogate(c) ||
           IsLayoutControl(c);
  });
}

std::optional<std::u16string> ReadShownName(std::string_view shown) {
  std::u16string name;
  size_t plainFrom = 0;
  size_t i = 0;
  while (i < shown.size()) {
    if (shown[i] != '%') {
      ++i;
      continue;
    }
    name += Utf8ToWide(shown.substr(plainFrom, i - plainFrom));
    const bool unit = i + 1 < shown.size() && (shown[i + 1] == 'u' || shown[i + 1] == 'U');
    const size_t digitsAt = i + (unit ? 2 : 1);
    const int digits = unit ? 4 : 2;
    const int32_t value = HexAt(shown, digitsAt, digits);
    if (value < 0) return std::nullopt;
    name += static_cast<char16_t>(value);
    i = digitsAt + static_cast<size_t>(digits);
    plainFrom = i;
  }
  name += Utf8ToWide(shown.substr(plainFrom));
  return name;
}

std::string OneLine(std::string_view text) {
  return Escape(Utf8ToWide(text), [](char16_t c) { return IsControl(c); });
}

}  // namespace lumen::tools
