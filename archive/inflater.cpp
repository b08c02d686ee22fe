// The inflater behind the reader: the zlib header in front of raw deflate data (or our decoder,
// which needs none, for data in memory), in-place output into memory sinks, and the Adler-32
// trailer check made only when a trailer arrives.
#include "archive/inflater.h"

#include <algorithm>
#include <cstring>

#include "archive/entry_reader.h"

namespace lumen {

namespace {

// The zlib header that turns raw deflate data into a zlib stream: deflate, 32 KiB window, no
// dictionary. Its Adler-32 trailer never comes; the end of the entry's bytes ends the stream.
constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};
// What a match may refer back to, as the zlib header declares.
constexpr int64_t kWindow = 32768;
constexpr int64_t kTrailerSize = 4;

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The Adler-32 of a stream's whole output, decoded again into a small window: for an output that
// has left for a sink which keeps nothing, when a trailer arrives. No writer puts one there, so
// the second decoding costs only the rare entry that has one, and no other entry an Adler-32.
uLong AdlerOfOutput(const uint8_t* data, size_t limit) {
  constexpr size_t kRoom = 65536;
  const auto window = std::make_unique_for_overwrite<uint8_t[]>(kWindow + kRoom);
  uint8_t* const room = window.get() + kWindow;
  TDeflateDecoder decoder;
  decoder.SetInput(data, limit);
  uLong adler = adler32(0L, Z_NULL, 0);
  for (;;) {
    size_t produced = 0;
    const TDeflateDecoder::Result result = decoder.Decode(room, kRoom, produced);
    adler = adler32_z(adler, room, produced);
    if (result != TDeflateDecoder::Result::kOutputFull) return adler;
    std::memmove(window.get(), room + produced - kWindow, kWindow);
  }
}

}  // namespace

TInflater::TInflater(TEntrySink& sink, int64_t declaredSize, Span span, int64_t pieceSize)
    : sink_(sink), pieceSize_(pieceSize), span_(span) {
  // A piece that fills declaredSize + 1 bytes already overruns the entry, which ends it; a larger
  // buffer could only hold bytes that are never written.
  bufferSize_ = declaredSize < pieceSize_ ? declaredSize + 1 : pieceSize_;
  inMemory_ = sink.InMemory();
  if (span_.bytes != nullptr) {
    own_ = std::make_unique<TDeflateDecoder>();
    ready_ = true;
    return;
  }
  ready_ = inflateInit(&z_) == Z_OK;
  if (!ready_) return;
  // Adler-32 over every output byte would cost a tenth of inflating; with the output in memory the
  // check can be made afterwards, when it is needed at all.
  if (inMemory_) ready_ = inflateValidate(&z_, 0) == Z_OK;
}

TInflater::~TInflater() {
  if (!own_) inflateEnd(&z_);
}

int64_t TInflater::TotalOut() const noexcept {
  return own_ ? static_cast<int64_t>(own_->TotalOut()) : static_cast<int64_t>(z_.total_out);
}

void TInflater::BeginFirst(const uint8_t* data, int64_t count) {
  if (own_) {
    Continue(data, count);
    return;
  }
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
  if (own_) {
    ownLimit_ = static_cast<size_t>(data + count - span_.bytes);
    own_->SetInput(span_.bytes, ownLimit_);
    outBefore_ = own_->TotalOut();
    return;
  }
  z_.next_in = const_cast<uint8_t*>(data);
  z_.avail_in = static_cast<uInt>(count);
  chunkStart_ = z_.next_in;
  outBefore_ = z_.total_out;
}

TInflater::Step TInflater::Run(int64_t emitted, int64_t declaredSize) {
  if (!ready_) {
    Step step;
    step.done = step.failed = true;
    return step;
  }
  return own_ ? RunOwn(emitted, declaredSize) : RunZlib(emitted, declaredSize);
}

TInflater::Step TInflater::RunZlib(int64_t emitted, int64_t declaredSize) {
  Step step;
  // While a whole piece still fits under the declared size, inflate writes straight into an
  // in-memory sink: the same bytes land in the same place, without the copy.
  step.inPlace = inMemory_ && declaredSize - emitted >= pieceSize_;
  if (!step.inPlace && !buffer_) {
    buffer_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(bufferSize_));
  }
  const int64_t size = step.inPlace ? pieceSize_ : bufferSize_;
  uint8_t* const target = step.inPlace ? sink_.Room(pieceSize_) : buffer_.get();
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

uint8_t* TInflater::OwnBuffer(int64_t emitted) {
  if (!buffer_) {
    buffer_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(kWindow + bufferSize_));
  }
  uint8_t* const room = buffer_.get() + kWindow;
  const int64_t keep = std::min<int64_t>(TotalOut(), kWindow);
  if (!ownInBuffer_) {
    // Until now the output went straight into the sink's memory, which holds the window.
    ownInBuffer_ = true;
    if (keep > 0)
      std::memcpy(room - keep, sink_.Taken() + emitted - keep, static_cast<size_t>(keep));
  } else if (ownLast_ > 0) {
    std::memmove(room - keep, room + ownLast_ - keep, static_cast<size_t>(keep));
  }
  ownLast_ = 0;
  return room;
}

TInflater::Step TInflater::RunOwn(int64_t emitted, int64_t declaredSize) {
  Step step;
  step.inPlace = inMemory_ && declaredSize - emitted >= pieceSize_;
  const int64_t size = step.inPlace ? pieceSize_ : bufferSize_;
  uint8_t* const target = step.inPlace ? sink_.Room(pieceSize_) : OwnBuffer(emitted);
  step.bytes = target;
  if (ownEnded_) {
    // As zlib reports the stream's end again for every later chunk, with no output.
    step.done = true;
    return step;
  }
  size_t produced = 0;
  const TDeflateDecoder::Result result = own_->Decode(target, static_cast<size_t>(size), produced);
  if (!step.inPlace) ownLast_ = static_cast<int64_t>(produced);
  if (result == TDeflateDecoder::Result::kFailed) {
    step.done = step.failed = true;
    return step;
  }
  step.have = static_cast<int64_t>(produced);
  // After the final block zlib waits for four bytes of trailer; with fewer the input is used up.
  if (result == TDeflateDecoder::Result::kEnded &&
      ownLimit_ - own_->TrailerPosition() >= static_cast<size_t>(kTrailerSize)) {
    ownEnded_ = true;
    if (!OwnTrailerMatches(target, step.have, emitted)) {
      step = Step{};
      step.done = step.failed = true;
      return step;
    }
  }
  step.done = step.have < size || ownEnded_;
  return step;
}

bool TInflater::OwnTrailerMatches(const uint8_t* target, int64_t have, int64_t emitted) {
  const uint32_t expected = BigEndian32(span_.bytes + own_->TrailerPosition());
  if (!inMemory_) return AdlerOfOutput(span_.bytes, ownLimit_) == expected;
  uLong adler = adler32(0L, Z_NULL, 0);
  adler = adler32_z(adler, sink_.Taken(), static_cast<size_t>(emitted));
  adler = adler32_z(adler, target, static_cast<size_t>(have));
  return adler == expected;
}

int64_t TInflater::EndChunk(const uint8_t* data, int64_t count) {
  // The last four bytes of input so far, however short the chunks.
  const int64_t take = std::min<int64_t>(count, 4);
  std::copy(previousTail_ + take, previousTail_ + 4, previousTail_);
  std::copy(data + count - take, data + count, previousTail_ + 4 - take);
  return TotalOut() - static_cast<int64_t>(outBefore_);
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
  uLong adler = adler32(0L, Z_NULL, 0);
  adler = adler32_z(adler, sink_.Taken(), static_cast<size_t>(emitted));
  adler = adler32_z(adler, target, static_cast<size_t>(have));
  return adler == BigEndian32(trailer);
}

}  // namespace lumen
