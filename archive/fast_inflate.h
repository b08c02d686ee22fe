// Our own DEFLATE decoder for data that lies whole in memory: as strict as zlib's inflate, stopping
// where zlib's inflate stops for want of input or output space, so that a reader driving it in
// pieces sees the same bytes, the same pieces and the same verdicts as with zlib.
//
// Contract: the compressed bytes are one span in memory; the decoder reads no byte at or beyond
// the limit it is given, and a later call with a larger limit continues where it stopped. Output
// goes where each call says; the latest min(TotalOut(), 32 KiB) bytes of output must lie just
// before it. A call returns when the next step needs more input than the limit allows, more output
// room than it was given, when the final block has ended, or on malformed data. A code that is
// incomplete is accepted only when it is a literal/length or distance code whose longest length is
// 1, as zlib accepts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lumen {

class TDeflateDecoder {
 public:
  enum class Result {
    kOutputFull,  // the next byte has no room
    kInputUsed,   // the next step needs bytes beyond the limit
    kEnded,       // the final block has ended; see TrailerPosition
    kFailed,      // malformed data; Message says how
  };

  TDeflateDecoder();
  ~TDeflateDecoder();
  TDeflateDecoder(const TDeflateDecoder&) = delete;
  TDeflateDecoder& operator=(const TDeflateDecoder&) = delete;

  // data stays the same for the whole stream; limit only grows.
  void SetInput(const uint8_t* data, size_t limit) noexcept;
  // Decodes into out[0, room); produced is what this call wrote there.
  Result Decode(uint8_t* out, size_t room, size_t& produced) noexcept;

  uint64_t TotalOut() const noexcept { return totalOut_; }
  // Once ended: the offset of the first whole byte after the final block.
  size_t TrailerPosition() const noexcept { return trailer_; }
  // zlib's wording of the reason, once failed.
  const char* Message() const noexcept { return message_; }

  struct Tables;

 private:
  enum class State { kBlockHeader, kStored, kCodes, kEnded, kFailed };

  Result Fail(const char* message) noexcept;
  bool Fill(unsigned bits) noexcept;
  void Drop(unsigned bits) noexcept;
  Result BlockHeader() noexcept;
  Result DynamicHeader() noexcept;
  Result Stored(uint8_t*& out, uint8_t* end) noexcept;
  Result Codes(uint8_t* begin, uint8_t*& out, uint8_t* end) noexcept;
  bool FastCodes(uint8_t* begin, uint8_t*& out, uint8_t* end) noexcept;
  bool FastCodesBmi2(uint8_t* begin, uint8_t*& out, uint8_t* end) noexcept;
  template <bool kBmi2>
  bool FastLoop(uint8_t* begin, uint8_t*& out, uint8_t* end) noexcept;
  Result CarefulCodes(uint8_t* begin, uint8_t*& out, uint8_t* end) noexcept;
  void CopyPending(uint8_t*& out, uint8_t* end) noexcept;

  const uint8_t* data_ = nullptr;
  size_t limit_ = 0;
  size_t position_ = 0;  // next byte to take into the bit buffer
  uint64_t bits_ = 0;    // bits above count_ are zero or the bytes that follow, never other
  unsigned count_ = 0;
  State state_ = State::kBlockHeader;
  bool last_ = false;
  size_t storedLeft_ = 0;
  // A match decoded but not yet all written for want of room.
  unsigned pendingLength_ = 0;
  unsigned pendingDistance_ = 0;
  uint64_t totalOut_ = 0;
  // Output before this call's out that may be referred back to: min(TotalOut(), 32 KiB).
  size_t history_ = 0;
  size_t trailer_ = 0;
  const char* message_ = nullptr;
  // The code tables of the current block, the fixed ones or this decoder's dynamic ones: the
  // literal/length table, followed by the distance table.
  const uint32_t* codes_ = nullptr;
  std::unique_ptr<Tables> tables_;
};

}  // namespace lumen
