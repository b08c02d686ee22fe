// Single-byte code pages as tables: one lookup per byte each way.
#include "platform/single_byte_code_page.h"

namespace lumen {

// toWide takes every unit, kUnassigned included. fromWide keeps the first byte assigned to a unit,
// because emplace does not overwrite, so when two bytes share one character, encoding gives the
// one assigned earlier.
void TSingleByteCodePage::Assign(unsigned char b, char16_t unit) {
  toWide[b] = unit;
  if (unit != kUnassigned) fromWide.emplace(unit, static_cast<char>(b));
}

// One unit per byte, so the output is as long as the input; an unassigned byte comes out as
// kUnassigned straight from toWide.
std::u16string DecodeSingleByte(const TSingleByteCodePage& page, std::string_view bytes) {
  std::u16string out(bytes.size(), u'\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    out[i] = page.toWide[static_cast<unsigned char>(bytes[i])];
  return out;
}

std::string EncodeSingleByte(const TSingleByteCodePage& page, std::u16string_view wide) {
  std::string out(wide.size(), '?');
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t c = wide[i];
    // Units below 0x80 become the same byte without a lookup; other units missing from fromWide
    // stay '?'.
    if (c < 0x80) {
      out[i] = static_cast<char>(c);
    } else if (auto it = page.fromWide.find(c); it != page.fromWide.end()) {
      out[i] = it->second;
    }
  }
  return out;
}

}  // namespace lumen
