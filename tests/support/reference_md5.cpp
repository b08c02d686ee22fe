// The one-shot hex form of the reference MD5, the same on every platform.
#include "tests/support/reference_md5.h"

namespace lumen::test {

std::string ReferenceMd5Hex(std::string_view bytes) {
  ReferenceMd5 md5;
  md5.Update(bytes.data(), bytes.size());
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const uint8_t b : md5.Final()) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

std::string ReferenceMd5Hex(const std::vector<uint8_t>& bytes) {
  return ReferenceMd5Hex(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace lumen::test
