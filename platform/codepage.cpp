// The code-page conversions that are the same on every platform: UTF-8 is decoded and encoded
// here, so that malformed input turns out the same everywhere.
#include "platform/codepage.h"

namespace lumen {

namespace {

// U+FFFD, written for every malformed UTF-8 sequence in Utf8ToWide and every unpaired surrogate in
// WideToUtf8.
constexpr char16_t kReplacement = 0xFFFD;

// Picks the byte count by range. For example, U+00E9 becomes 0xC3 0xA9. Callers pass at most
// 0x10FFFF, so the four-byte form always fits.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string OemToAnsi(std::string_view oem) {
  return WideToAnsi(OemToWide(oem));
}

std::u16string Utf8ToWide(std::string_view utf8) {
  std::u16string out;
  // The result never has more units than the input has bytes: a four-byte sequence yields two
  // units, and every other case yields at most one.
  out.reserve(utf8.size());
  size_t i = 0;
  const size_t n = utf8.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(utf8[k]); };
  while (i < n) {
    const unsigned char c = byte(i);
    if (c < 0x80) {
      out += static_cast<char16_t>(c);
      ++i;
      continue;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // Lead bytes C0, C1 and F5 to FF leave len at 0 and cost one replacement each.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
      min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
      min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
      min = 0x10000;
    }
    int k = 1;
    // Stops at the first byte that is not a continuation. That byte is not consumed, so it starts
    // the next sequence.
    for (; len > 0 && k < len && i + k < n && (byte(i + k) & 0xC0) == 0x80; ++k)
      cp = (cp << 6) | (byte(i + k) & 0x3F);
    // Refuses truncated sequences, overlong forms (cp < min), values past U+10FFFF and encoded
    // surrogates. For example, E2 82 41 gives U+FFFD, then 'A'.
    if (len == 0 || k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += kReplacement;
      i += (len == 0) ? 1 : static_cast<size_t>(k);
      continue;
    }
    // For example, U+1F600 less 0x10000 is 0xF600, which splits into D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += static_cast<size_t>(len);
  }
  return out;
}

std::string WideToUtf8(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t c = wide[i];
    // Only a high surrogate directly followed by a low one forms a pair. For example, D83D DE00
    // becomes 0x1F600, written as four bytes.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      AppendUtf8(out,
                 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (wide[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
  return WideToUtf8(AnsiToWide(ansi));
}
// Malformed UTF-8 reaches WideToAnsi as U+FFFD.
std::string Utf8ToAnsi(std::string_view utf8) {
  return WideToAnsi(Utf8ToWide(utf8));
}

}  // namespace lumen
