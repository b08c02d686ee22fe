// zlib's inflate behind the reader: the zlib header in front of raw deflate data, in-place output
// into memory sinks, and the Adler-32 trailer check made only when a trailer arrives.
#include "archive/inflater.h"

#include <algorithm>

#include "archive/entry_reader.h"

namespace lumen {

namespace {

// The zlib header that turns raw deflate data into a zlib stream: deflate, 32 KiB window, no
// dictionary. Its Adler-32 trailer never comes; the end of the entry's bytes ends the stream.
constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};

}  // namespace

TInflater::TInflater(TEntrySink& sink, int64_t declaredSize) : sink_(sink) {
  // A piece that fills declaredSize + 1 bytes already overruns the entry, which ends it; a larger
  // buffer could only hold bytes that are never written.
  bufferSize_ = declaredSize < kPieceSize ? declaredSize + 1 : kPieceSize;
  ready_ = inflateInit(&z_) == Z_OK;
  if (!ready_) return;
  // Adler-32 over every output byte would cost a tenth of inflating; with the output in memory the
  // check can be made afterwards, when it is needed at all.
  inMemory_ = sink.InMemory();
  if (inMemory_) ready_ = inflateValidate(&z_, 0) == Z_OK;
}

TInflater::~TInflater() {
  inflateEnd(&z_);
}

void TInflater::BeginFirst(const uint8_t* data, int64_t count) {
  // The header goes in on its own, before the data and without output: zlib takes it whole and
  // stops for more input.
  uint8_t header[sizeof kZlibHeader];
  std::copy(kZlibHeader, kZlibHeader + sizeof kZlibHeader, header);
  uint8_t none = 0;
  z_.next_in = header;
  z_.avail_in = sizeof header;
  z_.next_out = &none;
  z_.avail_out = 0;
  if (inflate(&z_, Z_NO_FLUSH) != Z_OK || z_.avail_in != 0) ready_ = false;
  Continue(data, count);
}

void TInflater::Continue(const uint8_t* data, int64_t count) {
  z_.next_in = const_cast<uint8_t*>(data);
  z_.avail_in = static_cast<uInt>(count);
  chunkStart_ = z_.next_in;
  outBefore_ = z_.total_out;
}

TInflater::Step TInflater::Run(int64_t emitted, int64_t declaredSize) {
  Step step;
  if (!ready_) {
    step.done = step.failed = true;
    return step;
  }
  // While a whole piece still fits under the declared size, inflate writes straight into an
  // in-memory sink: the same bytes land in the same place, without the copy.
  step.inPlace = inMemory_ && declaredSize - emitted >= kPieceSize;
  if (!step.inPlace && !buffer_) {
    buffer_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(bufferSize_));
  }
  const int64_t size = step.inPlace ? kPieceSize : bufferSize_;
  uint8_t* const target = step.inPlace ? sink_.Room(kPieceSize) : buffer_.get();
  z_.next_out = target;
  z_.avail_out = static_cast<uInt>(size);
  int rc = inflate(&z_, Z_NO_FLUSH);
  const int64_t have = size - z_.avail_out;
  if (rc == Z_STREAM_END && inMemory_ && !trailerChecked_) {
    trailerChecked_ = true;
    if (!TrailerMatches(target, have, emitted)) rc = Z_DATA_ERROR;
  }
  if (rc < 0) {
    // Running out of input is how every entry ends: the zlib trailer is never there.
    step.done = true;
    step.failed = !(rc == Z_BUF_ERROR && z_.avail_in == 0);
    return step;
  }
  step.bytes = target;
  step.have = have;
  step.done = (z_.avail_out > 0 && z_.avail_in == 0) || rc == Z_STREAM_END;
  return step;
}

int64_t TInflater::EndChunk(const uint8_t* data, int64_t count) {
  if (count >= 4) std::copy(data + count - 4, data + count, previousTail_);
  return static_cast<int64_t>(z_.total_out - outBefore_);
}

// With the check left out of inflate, a stream end means four bytes followed the deflate data and
// were taken as the Adler-32 trailer; inflate would have compared them with the Adler-32 of the
// whole output. The output so far lies in the sink's memory, the newest piece in target.
bool TInflater::TrailerMatches(const uint8_t* target, int64_t have, int64_t emitted) {
  uint8_t trailer[4];
  const auto fromChunk = static_cast<int64_t>(std::min<ptrdiff_t>(z_.next_in - chunkStart_, 4));
  const int64_t fromPrevious = 4 - fromChunk;
  std::copy(previousTail_ + 4 - fromPrevious, previousTail_ + 4, trailer);
  std::copy(z_.next_in - fromChunk, z_.next_in, trailer + fromPrevious);
  const uint32_t expected = uint32_t{trailer[0]} << 24 | uint32_t{trailer[1]} << 16 |
                            uint32_t{trailer[2]} << 8 | uint32_t{trailer[3]};
  uLong adler = adler32(0L, Z_NULL, 0);
  adler = adler32_z(adler, sink_.Taken(), static_cast<size_t>(emitted));
  adler = adler32_z(adler, target, static_cast<size_t>(have));
  return adler == expected;
}

}  // namespace lumen
