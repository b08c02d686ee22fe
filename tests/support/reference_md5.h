// MD5 for checking results, from the system's cryptography library (OpenSSL on Linux, BCrypt on
// Windows) rather than the project's own digest module.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumen::test {

// Incremental MD5; raises std::runtime_error when the library fails.
class ReferenceMd5 {
 public:
  ReferenceMd5();
  ~ReferenceMd5();
  ReferenceMd5(const ReferenceMd5&) = delete;
  ReferenceMd5& operator=(const ReferenceMd5&) = delete;

  void Update(const void* data, size_t length);
  // Ends the digest; the object is spent afterwards.
  std::array<uint8_t, 16> Final();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

// 32 lower-case hex digits.
std::string ReferenceMd5Hex(std::string_view bytes);
std::string ReferenceMd5Hex(const std::vector<uint8_t>& bytes);

}  // namespace lumen::test
