// libdeflate behind the whole-buffer inflate, with the trailer rule of the streaming inflater;
// a build without libdeflate has only the streaming one.
#include "archive/whole_inflate.h"

#include <zlib.h>

#ifdef LUMEN_INFLATE_LIBDEFLATE
#include <libdeflate.h>

#include <memory>
#endif

namespace lumen {

#ifdef LUMEN_INFLATE_LIBDEFLATE

namespace {

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};

// One decompressor per thread: it holds only tables that every call rebuilds.
libdeflate_decompressor* Decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
      libdeflate_alloc_decompressor());
  return decompressor.get();
}

// The streaming inflater reads what follows the deflate data as a zlib trailer once four bytes
// are there.
constexpr int64_t kTrailerSize = 4;

}  // namespace

bool WholeInflateAvailable() noexcept {
  return true;
}

std::optional<int64_t> InflateWhole(const uint8_t* data, int64_t size, uint8_t* out, int64_t room) {
  libdeflate_decompressor* decompressor = Decompressor();
  if (decompressor == nullptr || size < 0 || room < 0) return std::nullopt;
  size_t used = 0;
  size_t produced = 0;
  const libdeflate_result result =
      libdeflate_deflate_decompress_ex(decompressor, data, static_cast<size_t>(size), out,
                                       static_cast<size_t>(room), &used, &produced);
  if (result != LIBDEFLATE_SUCCESS) return std::nullopt;
  const int64_t after = size - static_cast<int64_t>(used);
  if (after >= kTrailerSize) {
    const uint8_t* t = data + used;
    const uint32_t expected =
        uint32_t{t[0]} << 24 | uint32_t{t[1]} << 16 | uint32_t{t[2]} << 8 | uint32_t{t[3]};
    const uLong adler = adler32_z(adler32(0L, Z_NULL, 0), out, produced);
    if (adler != expected) return std::nullopt;
  }
  return static_cast<int64_t>(produced);
}

#else

bool WholeInflateAvailable() noexcept {
  return false;
}

std::optional<int64_t> InflateWhole(const uint8_t*, int64_t, uint8_t*, int64_t) {
  return std::nullopt;
}

#endif

}  // namespace lumen
