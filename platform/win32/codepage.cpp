// The Windows code pages: ANSI and OEM are the system's own (CP_ACP, CP_OEMCP), case mapping is
// the system's. A single-byte code page is read once into a table, byte by byte, so that a byte
// the code page leaves unassigned decodes to U+FFFD and a character it cannot spell encodes to
// '?' exactly as the contract says, instead of the system's pass-through of unassigned bytes as
// C1 controls and its best-fit look-alikes ("Ä" as "A"), which would make a name match another.
#include "platform/codepage.h"

#include <windows.h>

#include <string>

#include "platform/single_byte_code_page.h"
#include "platform/win32/wide_path.h"

namespace lumen {

namespace {

struct CodePage {
  UINT id = CP_ACP;
  bool singleByte = true;
  TSingleByteCodePage table;
};

CodePage Build(UINT which) {
  CodePage page;
  page.id = which;
  CPINFO info{};
  page.singleByte = GetCPInfo(which, &info) && info.MaxCharSize == 1;
  if (!page.singleByte) return page;
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    wchar_t unit = 0;
    char16_t mapped = TSingleByteCodePage::kUnassigned;
    if (MultiByteToWideChar(which, MB_ERR_INVALID_CHARS, &byte, 1, &unit, 1) == 1) {
      // The system passes unassigned high bytes through as the C1 control of the same number.
      const bool passedThrough = b >= 0x80 && b <= 0x9F && unit == static_cast<wchar_t>(b);
      if (!passedThrough) mapped = static_cast<char16_t>(unit);
    }
    page.table.Assign(static_cast<unsigned char>(b), mapped);
  }
  return page;
}

const CodePage& Ansi() {
  static const CodePage page = Build(CP_ACP);
  return page;
}

const CodePage& Oem() {
  static const CodePage page = Build(CP_OEMCP);
  return page;
}

std::u16string Decode(const CodePage& page, std::string_view bytes) {
  if (page.singleByte) return DecodeSingleByte(page.table, bytes);
  if (bytes.empty()) return {};
  const int length =
      MultiByteToWideChar(page.id, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(page.id, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), length);
  return win32::FromWide(out);
}

std::string Encode(const CodePage& page, std::u16string_view wide) {
  if (page.singleByte) return EncodeSingleByte(page.table, wide);
  if (wide.empty()) return {};
  const std::wstring text(wide.begin(), wide.end());
  const int length = WideCharToMultiByte(page.id, WC_NO_BEST_FIT_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0, "?", nullptr);
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(page.id, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), length, "?", nullptr);
  return out;
}

// One unit through the system's own case mapping, as the system's string functions map it.
char16_t MapCase(char16_t c, bool lower) {
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  wchar_t unit = static_cast<wchar_t>(c);
  if (lower) {
    CharLowerBuffW(&unit, 1);
  } else {
    CharUpperBuffW(&unit, 1);
  }
  return static_cast<char16_t>(unit);
}

}  // namespace

std::u16string AnsiToWide(std::string_view ansi) {
  return Decode(Ansi(), ansi);
}
std::string WideToAnsi(std::u16string_view wide) {
  return Encode(Ansi(), wide);
}
std::u16string OemToWide(std::string_view oem) {
  return Decode(Oem(), oem);
}

char16_t LowerChar(char16_t c) {
  return MapCase(c, true);
}

char16_t UpperChar(char16_t c) {
  return MapCase(c, false);
}

}  // namespace lumen
