// The log of the updater's unattended runs: what each run did and why it failed, for whoever
// looks after the machine later.
//
// Contract:
// - Write(text) appends one line "YYYY-MM-DDTHH:MM:SSZ text" and a line feed, the time in UTC
//   from the log's clock. Whatever the text holds, it makes exactly one line: every control byte
//   (below 0x20, line feed and carriage return included, and 0x7F) becomes a space, so that a text
//   that came from a server cannot forge lines of its own. A line takes at most kMaxLineBytes
//   bytes, its line feed included; a longer text is cut and ends in "...".
// - The log file never grows past the bound: when a line would take it past, the file is renamed
//   to `<path>.1`, replacing the one there, and a new file begins with that line. So at most about
//   twice the bound is on disk at any time, the newest lines in the file and those before them in
//   `<path>.1`. A file always takes its first line, so a bound below a line's length keeps one
//   line per file.
// - Every line is opened for, appended in one write and closed again: no handle is held between
//   lines (the updater may replace its own file meanwhile), and processes writing the same log
//   never split each other's lines.
// - Logging never fails the run: Write never raises, and a line that cannot be written (no folder,
//   no room, a read-only place, a folder under the log's name) is dropped without a word.
// - The log holds exactly what callers write into it and nothing else. It is a plain file beside
//   the updater that other users may be able to read: callers must never write passwords, keys,
//   key material or anything derived from them into it.
// - One object belongs to one thread; several objects and processes may write the same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace lumen {

// The name the updater's log has beside it.
inline constexpr const char* kUpdateLogFileName = "lumen-updater.log";

class TUpdateLog {
 public:
  static constexpr int64_t kDefaultMaxBytes = int64_t{256} * 1024;
  static constexpr size_t kMaxLineBytes = 1000;

  // `utcNow` gives the time of each line in seconds since the epoch; empty: the system's clock.
  // A negative bound counts as 0.
  explicit TUpdateLog(std::string path, int64_t maxBytes = kDefaultMaxBytes,
                      std::function<int64_t()> utcNow = {});

  void Write(std::string_view text) noexcept;

  const std::string& Path() const noexcept { return path_; }

 private:
  std::string Line(std::string_view text) const;
  // Appends the line when it fits the file within the bound; false when it does not.
  bool AppendWithinBound(const std::string& line) const;

  std::string path_;
  int64_t maxBytes_;
  std::function<int64_t()> utcNow_;
};

}  // namespace lumen
