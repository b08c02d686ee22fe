// Memory hints for large stream buffers on Windows: none. The heap commits what realloc asks
// for, and there is no per-range request for large pages short of a privilege users lack.
#include <cstdint>

#include "platform/stream_support.h"

namespace lumen {

void AdviseBulkFill(uint8_t*, int64_t) noexcept {}

}  // namespace lumen
