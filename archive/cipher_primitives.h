// The primitives WinZip AES entries are built on: the AES block cipher, HMAC-SHA1 and
// PBKDF2-HMAC-SHA1. One backend implements them per platform (OpenSSL libcrypto, or the system's
// BCrypt on Windows); the entry format itself lives in aes_transform.cpp, above them.
//
// Contract: every object owns its library context and may be used on its own thread; failures of
// the library raise Exception, wrong sizes std::invalid_argument.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lumen {

// AES with a fixed key, encrypting independent 16-byte blocks (the counter mode above it needs
// no more). The key is 16, 24 or 32 bytes.
class TAesBlockCipher {
 public:
  static constexpr size_t kBlockSize = 16;

  explicit TAesBlockCipher(std::span<const uint8_t> key);
  ~TAesBlockCipher();
  TAesBlockCipher(const TAesBlockCipher&) = delete;
  TAesBlockCipher& operator=(const TAesBlockCipher&) = delete;

  // Encrypts in.size() bytes, a whole number of blocks, into out (same size; may not overlap).
  void EncryptBlocks(std::span<const uint8_t> in, std::span<uint8_t> out);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

// Incremental HMAC-SHA1 whose value may be read at any point while more data follows.
class THmacSha1 {
 public:
  static constexpr size_t kSize = 20;
  using TValue = std::array<uint8_t, kSize>;

  explicit THmacSha1(std::span<const uint8_t> key);
  ~THmacSha1();
  THmacSha1(const THmacSha1&) = delete;
  THmacSha1& operator=(const THmacSha1&) = delete;

  void Update(std::span<const uint8_t> data);
  // The code over everything passed so far; the running computation is left as it was.
  TValue Value() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

// PBKDF2 with HMAC-SHA1 (the derivation AES entries use with 1,000 iterations); the password is
// taken byte for byte. iterations at least 1.
std::vector<uint8_t> Pbkdf2HmacSha1(const std::string& password, std::span<const uint8_t> salt,
                                    int iterations, size_t length);

}  // namespace lumen
