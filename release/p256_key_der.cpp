// The DER shared by the P-256 key readers; see p256_key_der.h.
#include "release/p256_key_der.h"

#include <string>

#include "platform/wipe.h"
#include "release/der_reader.h"
#include "release/release_error.h"
#include "release/text_fields.h"

namespace lumen::p256der {
namespace {

constexpr uint8_t kObjectId = 0x06;

}  // namespace

void Refuse(std::string_view what, std::string_view why) {
  throw EReleaseRefused(std::string(what) + " " + std::string(why));
}

std::optional<std::vector<uint8_t>> PemBlockDer(std::string_view block) {
  const size_t bodyStart = block.find('\n');
  const size_t bodyEnd = block.rfind("-----END");
  if (bodyStart == std::string_view::npos || bodyEnd < bodyStart) return std::nullopt;
  // Sized up front, so that no reallocation leaves a copy behind unwiped.
  std::string text(bodyEnd - bodyStart, '\0');
  text.clear();
  for (char c : block.substr(bodyStart, bodyEnd - bodyStart)) {
    if (c != '\n' && c != '\r') text.push_back(c);
  }
  std::optional<std::vector<uint8_t>> der = ParseBase64(text);
  WipeMemory(text.data(), text.size());
  return der;
}

void RequireP256Algorithm(std::span<const uint8_t> algorithm, std::string_view what) {
  der::TReader identifiers(algorithm);
  const auto type = identifiers.Next(kObjectId);
  if (!type || !der::SameBytes(*type, kEcPublicKeyOid)) {
    Refuse(what, "is not an EC key (P-256 is required)");
  }
  const auto curve = identifiers.Next(kObjectId);
  if (!curve || !identifiers.AtEnd() || !der::SameBytes(*curve, kP256Oid)) {
    Refuse(what, "is on another curve than P-256 (prime256v1)");
  }
}

}  // namespace lumen::p256der
