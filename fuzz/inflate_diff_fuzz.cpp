// Differential fuzz target for our deflate decoder: on any bytes taken as an entry's deflate data,
// the reader's inflater must give, with our decoder over the data in memory and with zlib over
// copies of the same chunks, the same progress steps, the same bytes in the sink and the same
// verdict (failed, overrun or neither). Both ways of output are run: straight into a memory sink
// (a ready buffer) and through the decoder's own window into a sink that keeps nothing in place,
// with pieces and chunks as small as a few bytes so that every flush and resumption is crossed.
//
// Input: 1 byte choosing the piece size (low 4 bits) and the chunk size (high 4 bits), 2 the
// declared size (little-endian, in units that reach past 1 MiB), then the deflate data.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/inflate_diff_driver.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "our decoder differs from zlib: %s\n", what);
    std::abort();
  }
}

constexpr int64_t kSizes[16] = {1,   2,    3,    7,    31,    64,    258,    259,
                                300, 1000, 4096, 8000, 32768, 65536, 100000, 0x100000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  using lumen::inflate_diff::Drive;
  using lumen::inflate_diff::Setup;
  using lumen::inflate_diff::Trace;
  Setup setup;
  setup.pieceSize = kSizes[data[0] & 15];
  setup.chunkSize = kSizes[data[0] >> 4];
  setup.declaredSize = (data[1] | int64_t{data[2]} << 8) * 17;
  data += 3;
  size -= 3;
  for (const bool inMemory : {true, false}) {
    setup.inMemorySink = inMemory;
    setup.own = true;
    const Trace own = Drive(data, static_cast<int64_t>(size), setup);
    setup.own = false;
    const Trace zlib = Drive(data, static_cast<int64_t>(size), setup);
    Check(own.failed == zlib.failed, "the verdicts differ");
    Check(own.overrun == zlib.overrun, "one overran the declared size, the other not");
    Check(own.output == zlib.output, "the bytes differ");
    Check(own.progress == zlib.progress, "the progress steps differ");
    Check(own.produced == zlib.produced, "the counts of output differ");
  }
  return 0;
}
