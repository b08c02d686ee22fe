// Release keys read by our own strict rules, the same whichever library verifies with them: one
// PEM "PUBLIC KEY" block holding a P-256 SubjectPublicKeyInfo whose point is uncompressed and on
// the curve.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "release/release_error.h"

namespace lumen {

// The affine coordinates, 32-byte big-endian numbers each below the field prime.
struct TP256PublicKey {
  std::array<uint8_t, 32> x{};
  std::array<uint8_t, 32> y{};
};

// `pem` must hold one PEM block labelled `label` and nothing else but white space around it;
// raises EReleaseRefused naming `what` otherwise. Library PEM readers skip text before a block and
// ignore text after it, which would let a damaged key file pass unnoticed. Returns the block
// without the white space, which those readers do not take before the first line.
std::string_view RequireSinglePemBlock(std::string_view pem, std::string_view label,
                                       std::string_view what);

// The key of `pem` (as `openssl pkey -pubout` writes a P-256 key, white space around the one block
// allowed). Another key type or curve, a compressed point, a point off the curve, a damaged
// encoding or anything around the block raises EReleaseRefused naming `what`.
TP256PublicKey ReadP256PublicKey(std::string_view pem, std::string_view what);

// y^2 = x^3 - 3x + b over the P-256 field, with both coordinates below the prime.
bool IsOnP256Curve(const TP256PublicKey& point);

}  // namespace lumen
