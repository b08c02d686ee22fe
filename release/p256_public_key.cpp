// Strict reading of P-256 release keys and the curve equation check; see p256_public_key.h.
#include "release/p256_public_key.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "release/der_reader.h"
#include "release/p256_key_der.h"

namespace lumen {
namespace {

// A 256-bit number as eight 32-bit limbs, least significant first.
using TNumber = std::array<uint32_t, 8>;

// p = 2^256 - 2^224 + 2^192 + 2^96 - 1, and the curve's b, from the P-256 domain parameters.
constexpr TNumber kPrime = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000,
                            0x00000000, 0x00000000, 0x00000001, 0xFFFFFFFF};
constexpr TNumber kB = {0x27D2604B, 0x3BCE3C3E, 0xCC53B0F6, 0x651D06B0,
                        0x769886BC, 0xB3EBBD55, 0xAA3A93E7, 0x5AC635D8};

TNumber FromBigEndian(const std::array<uint8_t, 32>& bytes) {
  TNumber number{};
  for (size_t i = 0; i < 32; ++i) {
    number[(31 - i) / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * ((31 - i) % 4));
  }
  return number;
}

bool Less(const TNumber& a, const TNumber& b) {
  for (size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// a + b, returning the carry out of the top limb.
uint32_t Add(const TNumber& a, const TNumber& b, TNumber& sum) {
  uint64_t carry = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    carry += uint64_t{a[i]} + b[i];
    sum[i] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
  return static_cast<uint32_t>(carry);
}

// a - b, returning the borrow out of the top limb.
uint32_t Subtract(const TNumber& a, const TNumber& b, TNumber& difference) {
  uint32_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const uint64_t d = uint64_t{a[i]} - b[i] - borrow;
    difference[i] = static_cast<uint32_t>(d);
    borrow = static_cast<uint32_t>(d >> 63);
  }
  return borrow;
}

// For a, b below the prime. A sum below 2p needs at most one subtraction.
TNumber AddMod(const TNumber& a, const TNumber& b) {
  TNumber sum{};
  if (Add(a, b, sum) != 0 || !Less(sum, kPrime)) Subtract(sum, kPrime, sum);
  return sum;
}

TNumber SubtractMod(const TNumber& a, const TNumber& b) {
  TNumber difference{};
  if (Subtract(a, b, difference) != 0) Add(difference, kPrime, difference);
  return difference;
}

// Double-and-add over the bits of b: slow next to a real field multiply, and one key is checked
// once, so plain and obviously right is worth more here.
TNumber MultiplyMod(const TNumber& a, const TNumber& b) {
  TNumber product{};
  for (size_t bit = 256; bit-- > 0;) {
    product = AddMod(product, product);
    if ((b[bit / 32] >> (bit % 32)) & 1) product = AddMod(product, a);
  }
  return product;
}

using p256der::Refuse;

}  // namespace

std::string_view RequireSinglePemBlock(std::string_view pem, std::string_view label,
                                       std::string_view what) {
  const std::string begin = "-----BEGIN " + std::string(label) + "-----";
  const std::string end = "-----END " + std::string(label) + "-----";
  constexpr std::string_view kSpace = " \t\r\n";
  const size_t first = pem.find_first_not_of(kSpace);
  const size_t last = pem.find_last_not_of(kSpace);
  if (first == std::string_view::npos) {
    Refuse(what, "is empty");
  }
  const std::string_view block = pem.substr(first, last - first + 1);
  if (!block.starts_with(begin) || !block.ends_with(end) ||
      block.find("-----BEGIN", 1) != std::string_view::npos) {
    Refuse(what, "is not one PEM block \"" + begin + "\"");
  }
  return block;
}

TP256PublicKey ReadP256PublicKey(std::string_view pem, std::string_view what) {
  const std::optional<std::vector<uint8_t>> der =
      p256der::PemBlockDer(RequireSinglePemBlock(pem, "PUBLIC KEY", what));
  if (!der) Refuse(what, "is not a readable public key");
  der::TReader outer(*der);
  const auto info = outer.Next(0x30);
  if (!info || !outer.AtEnd()) Refuse(what, "is not a readable public key");
  der::TReader fields(*info);
  const auto algorithm = fields.Next(0x30);
  const auto bits = fields.Next(0x03);
  if (!algorithm || !bits || !fields.AtEnd()) Refuse(what, "is not a readable public key");

  p256der::RequireP256Algorithm(*algorithm, what);

  // A BIT STRING without unused bits around the point 04 || x || y.
  if (bits->size() != 2 + 64 || (*bits)[0] != 0x00 || (*bits)[1] != 0x04) {
    Refuse(what, "does not hold an uncompressed P-256 point");
  }
  TP256PublicKey key;
  std::copy_n(bits->begin() + 2, 32, key.x.begin());
  std::copy_n(bits->begin() + 34, 32, key.y.begin());
  if (!IsOnP256Curve(key)) Refuse(what, "holds a point that is not on P-256");
  return key;
}

bool IsOnP256Curve(const TP256PublicKey& point) {
  const TNumber x = FromBigEndian(point.x);
  const TNumber y = FromBigEndian(point.y);
  if (!Less(x, kPrime) || !Less(y, kPrime)) return false;
  const TNumber left = MultiplyMod(y, y);
  const TNumber threeX = AddMod(AddMod(x, x), x);
  const TNumber right = AddMod(SubtractMod(MultiplyMod(MultiplyMod(x, x), x), threeX), kB);
  return left == right;
}

}  // namespace lumen
