// Rate, size and count rules shared by the HTTP backends, so both judge a transfer alike.
#include "platform/http_pacing.h"

#include <algorithm>
#include <limits>

namespace lumen::http {

int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

int64_t LeastBytesPerWindow(int64_t bytesPerSecond, std::chrono::seconds window) {
  const int64_t seconds = std::max<int64_t>(window.count(), 0);
  const int64_t rate = std::max<int64_t>(bytesPerSecond, 0);
  if (seconds > 0 && rate > std::numeric_limits<int64_t>::max() / seconds) {
    return std::numeric_limits<int64_t>::max();
  }
  return std::max<int64_t>(rate * seconds, 1);
}

TRateWatch::TRateWatch(TClock::time_point start, std::chrono::milliseconds window)
    : window_(window), sampleEvery_(std::max(window / 32, std::chrono::milliseconds(10))) {
  samples_.emplace_back(start, 0);
}

// The span measured runs from the newest sample that is at least a window old, so it is never
// shorter than the window and longer only by one sample step.
bool TRateWatch::TooSlow(TClock::time_point now, int64_t total, int64_t least) {
  if (window_.count() <= 0) return false;
  if (now - samples_.back().first >= sampleEvery_) samples_.emplace_back(now, total);
  while (samples_.size() >= 2 && now - samples_[1].first >= window_) samples_.pop_front();
  return now - samples_.front().first >= window_ && total - samples_.front().second < least;
}

}  // namespace lumen::http
