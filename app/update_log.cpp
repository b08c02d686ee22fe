// The updater's run log: one sanitised line per entry, kept within its bound by setting the full
// file aside.
#include "app/update_log.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "platform/append_file.h"
#include "release/utc_time.h"

namespace lumen {

namespace {

constexpr std::string_view kCutMark = "...";
// "YYYY-MM-DDTHH:MM:SSZ", a space, and the line feed at the end.
constexpr size_t kFrameBytes = 20 + 1 + 1;
constexpr size_t kMaxTextBytes = TUpdateLog::kMaxLineBytes - kFrameBytes;

}  // namespace

TUpdateLog::TUpdateLog(std::string path, int64_t maxBytes, std::function<int64_t()> utcNow)
    : path_(std::move(path)),
      maxBytes_(std::max<int64_t>(maxBytes, 0)),
      utcNow_(utcNow ? std::move(utcNow) : std::function<int64_t()>(UtcNow)) {}

std::string TUpdateLog::Line(std::string_view text) const {
  std::string line = FormatUtcTime(utcNow_());
  line += ' ';
  const size_t start = line.size();
  if (text.size() > kMaxTextBytes) {
    line.append(text.substr(0, kMaxTextBytes - kCutMark.size()));
    line.append(kCutMark);
  } else {
    line.append(text);
  }
  // Bytes of 0x80 and above are letters (the updater writes UTF-8) and stay; only the control
  // bytes could break or disguise a line.
  std::replace_if(
      line.begin() + static_cast<std::ptrdiff_t>(start), line.end(),
      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7F'; }, ' ');
  line += '\n';
  return line;
}

bool TUpdateLog::AppendWithinBound(const std::string& line) const {
  TAppendFile file(path_);
  const int64_t size = file.Size();
  if (size > 0 && size > maxBytes_ - static_cast<int64_t>(line.size())) return false;
  file.Append(line.data(), line.size());
  return true;
}

void TUpdateLog::Write(std::string_view text) noexcept {
  try {
    const std::string line = Line(text);
    if (AppendWithinBound(line)) return;
    RenameReplacing(path_, path_ + ".1");
    // Another process may have begun the new file in the meantime; should it be full again
    // already, the line is dropped rather than the bound broken.
    AppendWithinBound(line);
  } catch (...) {
    // A log that cannot be written must not stop an update; the line is lost.
  }
}

}  // namespace lumen
