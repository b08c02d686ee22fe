// Inflating a whole deflate stream that lies in memory into a buffer of known size in one call,
// where that gives exactly what the streaming inflater would (see inflater.h).
#pragma once

#include <cstdint>
#include <optional>

namespace lumen {

// Whether this build has a whole-buffer inflate (LUMEN_INFLATE_LIBDEFLATE); without one every
// call below returns nullopt and the streaming inflater decides alone.
bool WholeInflateAvailable() noexcept;

// Inflates the raw deflate data[0, size) into out[0, room). Returns the output's length when the
// stream ends inside data, its output fits in room, and fewer than four bytes follow it or the four
// that follow are the output's Adler-32 (the streaming verdict then is "decoded"). Returns nullopt
// for everything else (damaged, cut or too long data, a trailer that does not match), which the
// streaming inflater then decodes from the start to give its own bytes and verdict; out may have
// been written to.
std::optional<int64_t> InflateWhole(const uint8_t* data, int64_t size, uint8_t* out, int64_t room);

}  // namespace lumen
