// Internal to the release module: the bounds-checked DER reader the key readers share, which takes
// definite lengths in their shortest form only, so that one key has exactly one accepted encoding.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace lumen::der {

// One DER element after another within `bytes`.
class TReader {
 public:
  explicit TReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // The content of the next element when its tag is `tag`; none, without moving on, otherwise.
  std::optional<std::span<const uint8_t>> Next(uint8_t tag) {
    if (bytes_.size() - pos_ < 2 || bytes_[pos_] != tag) return std::nullopt;
    size_t length = bytes_[pos_ + 1];
    size_t at = pos_ + 2;
    if (length & 0x80) {
      // Two length bytes are plenty for any key; an RSA key's SPKI needs them.
      const size_t count = length & 0x7F;
      if (count == 0 || count > 2 || bytes_.size() - at < count) return std::nullopt;
      length = 0;
      for (size_t i = 0; i < count; ++i) length = (length << 8) | bytes_[at + i];
      if (length < 0x80 || (count == 2 && length < 0x100)) return std::nullopt;
      at += count;
    }
    if (bytes_.size() - at < length) return std::nullopt;
    pos_ = at + length;
    return bytes_.subspan(at, length);
  }

  bool AtEnd() const { return pos_ == bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

inline bool SameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace lumen::der
