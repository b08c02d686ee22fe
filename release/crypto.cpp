// The parts of crypto.h that every backend shares: one-call SHA-256 and its text form.
#include "release/crypto.h"

namespace lumen {

TSha256Digest Sha256(std::string_view bytes) {
  TSha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return sha.Final();
}

std::string Sha256Hex(const TSha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (uint8_t byte : digest) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0x0F]);
  }
  return text;
}

}  // namespace lumen
