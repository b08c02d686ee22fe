// Drives the reader's inflater over one entry's deflate data exactly as the entry reader does
// (chunks of input, a progress step before each piece of output, output beyond the declared size
// cut off) and records everything an observer of the reader could see, so that our decoder and
// zlib can be compared step by step. Shared by the differential fuzz target and the reader tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "archive/entry_reader.h"
#include "archive/inflater.h"
#include "platform/stream.h"

namespace lumen::inflate_diff {

// A sink that keeps the bytes, but not where an inflater could write them in place: the inflater
// then decodes into a bounded buffer of its own and flushes each piece.
class KeepingSink final : public TEntrySink {
 public:
  bool Write(const uint8_t* bytes, int64_t count) override {
    bytes_.insert(bytes_.end(), bytes, bytes + count);
    return true;
  }
  std::vector<uint8_t> bytes_;
};

struct Trace {
  // The inflater's total output at each progress step, as the reader reports it.
  std::vector<int64_t> progress;
  std::vector<uint8_t> output;
  bool failed = false;
  bool overrun = false;
  int64_t produced = 0;

  bool operator==(const Trace&) const = default;
};

struct Setup {
  int64_t chunkSize = 0x100000;
  int64_t pieceSize = TInflater::kPieceSize;
  int64_t declaredSize = 0;
  bool inMemorySink = true;
  bool own = true;  // our decoder over the span in memory; zlib otherwise
};

inline Trace Drive(const uint8_t* data, int64_t size, const Setup& setup) {
  Trace trace;
  TMemoryStream memory;
  TStreamSink memorySink(memory);
  KeepingSink keeping;
  TEntrySink& sink =
      setup.inMemorySink ? static_cast<TEntrySink&>(memorySink) : static_cast<TEntrySink&>(keeping);
  // Chunks handed to zlib are copies, as from a stream, so that no decoder can look past them.
  std::vector<uint8_t> copy;
  TInflater inflater(sink, setup.declaredSize,
                     setup.own ? TCompressedSpan{data, size} : TCompressedSpan{}, setup.pieceSize);
  int64_t emitted = 0;
  bool stop = false;
  for (int64_t read = 0; read < size && !stop;) {
    const int64_t chunk = std::min(setup.chunkSize, size - read);
    const uint8_t* at = data + read;
    if (!setup.own) {
      copy.assign(at, at + chunk);
      at = copy.data();
    }
    if (read == 0) {
      inflater.BeginFirst(at, chunk);
    } else {
      inflater.Continue(at, chunk);
    }
    for (;;) {
      trace.progress.push_back(inflater.TotalOut());
      const TInflater::Step step = inflater.Run(emitted, setup.declaredSize);
      if (step.failed) {
        trace.failed = stop = true;
        break;
      }
      if (step.have > 0) {
        if (step.inPlace) {
          sink.Commit(step.have);
          emitted += step.have;
        } else if (step.have > setup.declaredSize - emitted) {
          sink.Write(step.bytes, setup.declaredSize - emitted);
          trace.overrun = stop = true;
          break;
        } else {
          sink.Write(step.bytes, step.have);
          emitted += step.have;
        }
      }
      if (step.done) break;
    }
    if (!stop) trace.produced += inflater.EndChunk(at, chunk);
    read += chunk;
  }
  if (setup.inMemorySink) {
    trace.output.assign(memory.Memory(), memory.Memory() + memory.Size());
  } else {
    trace.output = keeping.bytes_;
  }
  return trace;
}

}  // namespace lumen::inflate_diff
