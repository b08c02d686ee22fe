// Differential fuzz target for the whole-buffer inflate: on any bytes taken as an entry's deflate
// data, whenever it decides, zlib's streaming inflate (the reader's reference, fed the same zlib
// header and trailer rule) must give the same bytes and also decide "decoded". Where it does not
// decide, the reader falls back to zlib, so only its decisions need to agree.
//
// libdeflate is looser than zlib about how a block's codes are built: it reads length symbols 286
// and 287 and distance symbols 30 and 31, more than 286 length or 30 distance code lengths, and
// repeats of code lengths that zlib refuses. No deflate writer produces these. The reader takes a
// one-step result only for an entry that then passes its size and CRC-32 checks, so such a stream
// changes a verdict only when it was made to match its CRC-32. zlib's refusals of code
// construction are therefore let through here; a refused trailer, a distance too far back, a
// stored block's length, and any difference in the bytes where both decode fail the target.
//
// Input: 3 bytes of output room (little-endian, up to 16 MiB), then the deflate data.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "archive/whole_inflate.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "whole-buffer inflate differs from zlib: %s\n", what);
    std::abort();
  }
}

struct Reference {
  bool decoded = false;  // no error: the stream ended (trailer matched) or the input ran out
  std::vector<uint8_t> out;
  std::string message;  // zlib's reason when it refused
};

bool KnownLooseness(const std::string& message) {
  for (const char* loose : {"invalid literal/length code", "invalid distance code",
                            "too many length or distance symbols", "invalid bit length repeat",
                            "invalid code lengths set", "invalid literal/lengths set",
                            "invalid distances set", "invalid code -- missing end-of-block"}) {
    if (message == loose) return true;
  }
  return false;
}

// zlib as the streaming inflater runs it: header in front, checks on, output one byte beyond the
// room so that an overrun shows.
Reference Zlib(const uint8_t* data, size_t size, size_t room) {
  Reference r;
  std::vector<uint8_t> in(size + 2);
  in[0] = 0x78;
  in[1] = 0x01;
  if (size > 0) std::memcpy(in.data() + 2, data, size);
  r.out.resize(room + 1);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return r;
  z.next_in = in.data();
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = r.out.data();
  z.avail_out = static_cast<uInt>(r.out.size());
  int rc = Z_OK;
  while (rc == Z_OK && z.avail_out > 0 && z.avail_in > 0) rc = inflate(&z, Z_NO_FLUSH);
  if (rc == Z_OK && z.avail_in == 0) rc = inflate(&z, Z_NO_FLUSH);
  r.decoded = rc == Z_STREAM_END || ((rc == Z_OK || rc == Z_BUF_ERROR) && z.avail_in == 0);
  r.out.resize(z.total_out);
  if (z.msg != nullptr) r.message = z.msg;
  inflateEnd(&z);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t room = data[0] | size_t{data[1]} << 8 | (size_t{data[2]} & 0xF) << 16;
  data += 3;
  size -= 3;
  std::vector<uint8_t> out(room);
  const std::optional<int64_t> whole =
      lumen::InflateWhole(data, static_cast<int64_t>(size), out.data(), static_cast<int64_t>(room));
  if (!whole) return 0;
  const Reference ref = Zlib(data, size, room);
  if (!ref.decoded && KnownLooseness(ref.message)) return 0;
  Check(ref.decoded, "zlib refuses data the whole-buffer inflate decoded");
  Check(ref.out.size() == static_cast<size_t>(*whole), "the output lengths differ");
  Check(ref.out.empty() || std::memcmp(ref.out.data(), out.data(), ref.out.size()) == 0,
        "the output bytes differ");
  return 0;
}
