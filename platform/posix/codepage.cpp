// The Linux code pages: tables built once from iconv, so each conversion is a table lookup per
// byte, and case mapping through the C library's Unicode tables.
#include "platform/codepage.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <stdexcept>

#include "platform/single_byte_code_page.h"

namespace lumen {

namespace {

constexpr const char* kAnsiCodePage = "CP1251";
constexpr const char* kOemCodePage = "CP866";

// Converts each of the 256 byte values on its own into UTF-16LE. A byte that iconv rejects, or
// that gives anything but exactly one 16-bit unit (two output bytes), stays kUnassigned. Throws
// when iconv does not know the code page.
TSingleByteCodePage BuildTable(const char* codePage) {
  TSingleByteCodePage table;
  iconv_t cd = iconv_open("UTF-16LE", codePage);
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw std::runtime_error("iconv cannot convert from code page");
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    unsigned char out[4] = {};
    char* inPtr = &in;
    char* outPtr = reinterpret_cast<char*>(out);
    size_t inLeft = 1;
    size_t outLeft = sizeof out;
    // Resets the converter's shift state before each byte, so nothing left from the previous byte
    // affects this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    char16_t unit = TSingleByteCodePage::kUnassigned;
    if (rc != static_cast<size_t>(-1) && sizeof out - outLeft == 2) {
      // Little-endian: the low byte comes first, so output bytes 0x41,0x00 give unit 0x0041.
      unit = static_cast<char16_t>(out[0] | (out[1] << 8));
    }
    table.Assign(static_cast<unsigned char>(b), unit);
  }
  iconv_close(cd);
  return table;
}

const TSingleByteCodePage& Ansi() {
  // Built on first use. If BuildTable throws, the next call tries again, as C++ does for a static
  // whose initialisation failed.
  static const TSingleByteCodePage table = BuildTable(kAnsiCodePage);
  return table;
}

const TSingleByteCodePage& Oem() {
  static const TSingleByteCodePage table = BuildTable(kOemCodePage);
  return table;
}

locale_t Utf8Locale() {
  // Only LC_CTYPE is needed for towlower_l/towupper_l. Two common spellings of the UTF-8 locale
  // are tried. The locale is kept for the whole process.
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0))
      l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) throw std::runtime_error("no UTF-8 locale for case mapping");
    return l;
  }();
  return locale;
}

}  // namespace

std::u16string AnsiToWide(std::string_view ansi) {
  return DecodeSingleByte(Ansi(), ansi);
}
std::string WideToAnsi(std::u16string_view wide) {
  return EncodeSingleByte(Ansi(), wide);
}
std::u16string OemToWide(std::string_view oem) {
  return DecodeSingleByte(Oem(), oem);
}

char16_t LowerChar(char16_t c) {
  // ASCII is mapped directly, without consulting the locale.
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  // A surrogate half on its own has no case, so it is returned unchanged.
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  const wint_t r = towlower_l(static_cast<wint_t>(c), Utf8Locale());
  // A result above 0xFFFF cannot fit in one char16_t, so the character is kept as it was.
  return r <= 0xFFFF ? static_cast<char16_t>(r) : c;
}

char16_t UpperChar(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  const wint_t r = towupper_l(static_cast<wint_t>(c), Utf8Locale());
  return r <= 0xFFFF ? static_cast<char16_t>(r) : c;
}

}  // namespace lumen
