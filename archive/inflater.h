// Inflating one entry's deflate data chunk by chunk into a sink's memory or a buffer of its own,
// with the verdicts the reader has always given on cut, damaged and trailing data.
//
// Contract: the data is read as a zlib stream whose header the inflater puts in front of the
// first chunk and whose Adler-32 trailer, if four bytes follow the deflate data, must match the
// output. Fewer than four bytes after the data end the stream without a verdict of their own; the
// caller's size and CRC-32 checks decide. Data that lies whole in memory is inflated by our own
// decoder, everything else by zlib; both give the same pieces, bytes and verdicts.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>

#include "archive/fast_inflate.h"

namespace lumen {

class TEntrySink;

// The whole of an entry's compressed data, when it lies in memory: every chunk is then a part of
// it, in order.
struct TCompressedSpan {
  const uint8_t* bytes = nullptr;
  int64_t size = 0;
};

class TInflater {
 public:
  // Output is produced in pieces of at most this size.
  static constexpr int64_t kPieceSize = 0x100000;

  struct Step {
    const uint8_t* bytes = nullptr;
    int64_t have = 0;
    // The bytes lie in the sink's own room and are taken by Commit, not Write.
    bool inPlace = false;
    // No more output from this chunk.
    bool done = false;
    // The data is damaged, or its trailer does not match.
    bool failed = false;
  };

  using Span = TCompressedSpan;

  // The output buffer is no larger than the declared size needs to show an overrun. With a span
  // our decoder inflates, with none zlib. Pieces are pieceSize bytes at most.
  TInflater(TEntrySink& sink, int64_t declaredSize, Span span = {}, int64_t pieceSize = kPieceSize);
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;
  ~TInflater();

  bool Ready() const noexcept { return ready_; }
  void BeginFirst(const uint8_t* data, int64_t count);
  void Continue(const uint8_t* data, int64_t count);
  // One piece of output. emitted: bytes of this entry the sink has taken so far.
  Step Run(int64_t emitted, int64_t declaredSize);
  // Output bytes since the chunk began; remembers the chunk's last bytes for a trailer that
  // straddles two chunks.
  int64_t EndChunk(const uint8_t* data, int64_t count);
  int64_t TotalOut() const noexcept;

 private:
  bool TrailerMatches(const uint8_t* target, int64_t have, int64_t emitted);
  Step RunZlib(int64_t emitted, int64_t declaredSize);
  Step RunOwn(int64_t emitted, int64_t declaredSize);
  // The output buffer's room for the piece, with the latest output in front of it.
  uint8_t* OwnBuffer(int64_t emitted);
  bool OwnTrailerMatches(const uint8_t* target, int64_t have, int64_t emitted);

  TEntrySink& sink_;
  z_stream z_{};
  bool ready_ = false;
  // Set when the sink keeps the output in memory: the Adler-32 is then computed only in the rare
  // case that a trailer arrives.
  bool inMemory_ = false;
  bool trailerChecked_ = false;
  const uint8_t* chunkStart_ = nullptr;
  uint64_t outBefore_ = 0;
  uint8_t previousTail_[4] = {};
  // Output that does not go straight into the sink's memory; made on first use.
  std::unique_ptr<uint8_t[]> buffer_;
  int64_t bufferSize_ = 0;
  int64_t pieceSize_ = kPieceSize;

  // Our decoder, for a span in memory. Its buffer keeps the window of output the next piece may
  // refer back to in front of the room for that piece.
  Span span_;
  std::unique_ptr<TDeflateDecoder> own_;
  size_t ownLimit_ = 0;
  bool ownEnded_ = false;
  bool ownInBuffer_ = false;
  int64_t ownLast_ = 0;  // the previous piece's length in the buffer
};

}  // namespace lumen
