// Strict DER reading of P-256 ECDSA signatures; see der_signature.h.
#include "release/der_signature.h"

#include <algorithm>
#include <cstddef>

namespace lumen {
namespace {

// The order n of the P-256 group; a valid r or s lies in [1, n-1].
constexpr std::array<uint8_t, 32> kP256Order = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

constexpr uint8_t kSequenceTag = 0x30;
constexpr uint8_t kIntegerTag = 0x02;

// Reads one INTEGER at `pos` into a 32-byte big-endian number and moves `pos` past it. DER allows
// one encoding per value: no leading zero byte unless the next byte has its top bit set (which
// would otherwise read as negative), and no negative numbers at all.
bool ReadInteger(std::span<const uint8_t> der, size_t& pos, std::array<uint8_t, 32>& out) {
  if (der.size() - pos < 2 || der[pos] != kIntegerTag) {
    return false;
  }
  const size_t length = der[pos + 1];
  pos += 2;
  // Lengths of 128 and more would use the long form, which no P-256 value needs.
  if (length == 0 || length > 33 || der.size() - pos < length) {
    return false;
  }
  std::span<const uint8_t> value = der.subspan(pos, length);
  pos += length;
  if (value[0] & 0x80) {
    return false;
  }
  if (value[0] == 0x00) {
    if (value.size() == 1 || !(value[1] & 0x80)) {
      return false;
    }
    value = value.subspan(1);
  }
  if (value.size() > out.size()) {
    return false;
  }
  out.fill(0);
  std::copy(value.begin(), value.end(), out.end() - static_cast<std::ptrdiff_t>(value.size()));
  const bool zero = std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; });
  // Big-endian byte arrays of equal length compare as the numbers do.
  return !zero && out < kP256Order;
}

}  // namespace

std::optional<TP256SignatureValues> ParseP256DerSignature(std::span<const uint8_t> der) {
  if (der.size() < 2 || der[0] != kSequenceTag || der[1] >= 0x80 ||
      static_cast<size_t>(der[1]) != der.size() - 2) {
    return std::nullopt;
  }
  TP256SignatureValues values;
  size_t pos = 2;
  if (!ReadInteger(der, pos, values.r) || !ReadInteger(der, pos, values.s) || pos != der.size()) {
    return std::nullopt;
  }
  return values;
}

}  // namespace lumen
