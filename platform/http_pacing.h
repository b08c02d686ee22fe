// The transfer limits both HTTP backends judge in the same way: the rate over a sliding window,
// the header cap, and the clamped counts the event handlers take.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace lumen::http {

using TClock = std::chrono::steady_clock;

// A server that never finishes its headers would otherwise grow the process as an endless body
// would.
inline constexpr int64_t kMaxHeaderBytes = 64 * 1024;

// The handlers take 32-bit signed counts; a body past 2 GiB reports the largest of them.
int32_t ClampToInt32(int64_t value);

// The fewest bytes a transfer must move per window: the rate over the window, and never less
// than one byte, so a transfer that stands still fails whatever the rate is set to.
int64_t LeastBytesPerWindow(int64_t bytesPerSecond, std::chrono::seconds window);

// The bytes a transfer moved over the last `window`, from samples of the running total taken at
// most a few dozen times per window: the record stays small however fast or long the transfer.
class TRateWatch {
 public:
  TRateWatch(TClock::time_point start, std::chrono::milliseconds window);

  // True once a whole window has passed in which fewer than `least` bytes moved.
  bool TooSlow(TClock::time_point now, int64_t total, int64_t least);

 private:
  std::chrono::milliseconds window_;
  std::chrono::milliseconds sampleEvery_;
  std::deque<std::pair<TClock::time_point, int64_t>> samples_;
};

}  // namespace lumen::http
