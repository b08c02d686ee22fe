// Internal to the platform module: what the portable streams and the per-platform file streams
// share.
#pragma once

#include <cstdint>

#include "platform/stream.h"

namespace lumen {

// The position a seek lands on; raises Exception before the start or on overflow.
int64_t ResolveSeek(int64_t offset, TSeekOrigin origin, int64_t position, int64_t size);

// A hint that a freshly grown buffer of capacity bytes is about to be written front to back. It
// changes nothing a reader can see; a platform without such a hint does nothing.
void AdviseBulkFill(uint8_t* data, int64_t capacity) noexcept;

}  // namespace lumen
