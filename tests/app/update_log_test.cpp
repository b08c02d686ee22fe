// The run log: each Write is one line with its time, whatever the text holds; long texts are cut;
// the file is set aside at its bound so that the pair stays within twice it; and nothing a
// failing disk or folder does reaches the caller.
#include "app/update_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "release/utc_time.h"
#include "tests/support/scratch_dir.h"

namespace lumen {
namespace {

using test::ReadTextFile;
using test::ScratchDir;
using test::WriteTextFile;

// 2023-11-14T22:13:20Z
constexpr int64_t kLogClock = 1700000000;
const std::string kLogStamp = "2023-11-14T22:13:20Z ";

int64_t FixedLogClock() {
  return kLogClock;
}

std::string LogFileOrEmpty(const std::string& path) {
  return std::filesystem::exists(path) ? ReadTextFile(path) : std::string();
}

std::vector<std::string> LogLines(const std::string& contents) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = contents.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(contents.substr(start, end - start));
  }
  EXPECT_EQ(start, contents.size()) << "the log ends inside a line";
  return lines;
}

TEST(UpdateLog, AppendsOneStampedLinePerWriteWithoutHoldingTheFile) {
  ScratchDir dir;
  const std::string path = dir / "lumen-updater.log";
  int64_t now = kLogClock;
  TUpdateLog log(path, TUpdateLog::kDefaultMaxBytes, [&now] { return now; });
  log.Write("check started");
  now += 61;
  log.Write("");
  EXPECT_EQ(ReadTextFile(path), kLogStamp + "check started\n" + "2023-11-14T22:14:21Z \n");

  // Between lines the file is nobody's: it can be removed (on Windows too), and the next line
  // begins a new one.
  ASSERT_TRUE(std::filesystem::remove(path));
  log.Write("after removal");
  EXPECT_EQ(ReadTextFile(path), "2023-11-14T22:14:21Z after removal\n");

  // A second log object on the same file adds to it, and so does a line written by someone else.
  WriteTextFile(path, "earlier\n");
  TUpdateLog(path, TUpdateLog::kDefaultMaxBytes, FixedLogClock).Write("another run");
  EXPECT_EQ(ReadTextFile(path), "earlier\n" + kLogStamp + "another run\n");
}

TEST(UpdateLog, TheSystemClockIsTheDefault) {
  ScratchDir dir;
  const std::string path = dir / "lumen-updater.log";
  const int64_t before = UtcNow();
  TUpdateLog(path).Write("now");
  const int64_t after = UtcNow();
  const std::string line = ReadTextFile(path);
  ASSERT_EQ(line.size(), 25u) << line;
  const std::optional<int64_t> stamp = ParseUtcTime(line.substr(0, 20));
  ASSERT_TRUE(stamp.has_value()) << line;
  EXPECT_GE(*stamp, before);
  EXPECT_LE(*stamp, after);
  EXPECT_EQ(line.substr(20), " now\n");
}

TEST(UpdateLog, AnyTextMakesExactlyOneLine) {
  const struct {
    const char* name;
    std::string text, written;
  } cases[] = {
      {"forged line", "failed\n2023-01-01T00:00:00Z update installed",
       "failed 2023-01-01T00:00:00Z update installed"},
      {"CR LF", "a\r\nb", "a  b"},
      {"carriage return alone", "progress 10%\rprogress 100%", "progress 10% progress 100%"},
      {"terminal escape", "\x1b[2Jclear", " [2Jclear"},
      {"zero byte", std::string("a\0b", 3), "a b"},
      {"tab, vertical tab, form feed", "a\tb\vc\fd", "a b c d"},
      {"delete", "a\x7f", "a "},
      {"only line feeds", "\n\n\n", "   "},
      {"bytes above 0x7f stay", "\xce\xf8\xe8\xe1\xea\xe0 \x85 \x98",
       "\xce\xf8\xe8\xe1\xea\xe0 \x85 \x98"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir / "lumen-updater.log";
    TUpdateLog log(path, TUpdateLog::kDefaultMaxBytes, FixedLogClock);
    log.Write(c.text);
    log.Write("next");
    EXPECT_EQ(LogLines(ReadTextFile(path)),
              (std::vector<std::string>{kLogStamp + c.written, kLogStamp + "next"}));
  }
}

TEST(UpdateLog, LongTextsAreCutToTheLineLimit) {
  // The stamp, a space and the line feed leave this much for the text.
  const size_t room = TUpdateLog::kMaxLineBytes - kLogStamp.size() - 1;
  const struct {
    size_t length;
    bool cut;
  } cases[] = {{room - 1, false}, {room, false}, {room + 1, true}, {100000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    ScratchDir dir;
    const std::string path = dir / "lumen-updater.log";
    std::string text;
    for (size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    TUpdateLog(path, TUpdateLog::kDefaultMaxBytes, FixedLogClock).Write(text);
    const std::string expected =
        kLogStamp + (c.cut ? text.substr(0, room - 3) + "..." : text) + "\n";
    EXPECT_EQ(ReadTextFile(path), expected);
    EXPECT_LE(expected.size(), TUpdateLog::kMaxLineBytes);
  }
}

TEST(UpdateLog, AtItsBoundTheFileIsSetAsideAndThePairStaysWithinTwiceIt) {
  ScratchDir dir;
  const std::string path = dir / "lumen-updater.log";
  const std::string aside = path + ".1";
  // An older set-aside file, which the first rotation replaces.
  WriteTextFile(aside, std::string(5000, 'o'));
  constexpr int64_t kBound = 300;
  TUpdateLog log(path, kBound, FixedLogClock);
  std::string written;
  int rotations = 0;
  std::string previousAside = ReadTextFile(aside);
  for (int i = 0; i < 200; ++i) {
    // Lines of different lengths, so that the file is rarely filled to the byte.
    const std::string text =
        "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 37), '+');
    const std::string line = kLogStamp + text + "\n";
    log.Write(text);
    written += line;

    const std::string current = ReadTextFile(path);
    const std::string older = LogFileOrEmpty(aside);
    ASSERT_LE(static_cast<int64_t>(current.size()), kBound) << "line " << i;
    ASSERT_TRUE(current.ends_with(line)) << "line " << i;
    if (older != previousAside) {
      ++rotations;
      // Set aside only when the line did not fit: the file then held what is aside now.
      ASSERT_EQ(current, line) << "line " << i;
      ASSERT_GT(static_cast<int64_t>(older.size() + line.size()), kBound) << "line " << i;
      previousAside = older;
    }
    if (rotations > 0) {
      ASSERT_LE(static_cast<int64_t>(older.size()), kBound) << "line " << i;
      // The two files are the newest lines in order, with nothing lost between them.
      ASSERT_TRUE(written.ends_with(older + current)) << "line " << i;
    } else {
      ASSERT_EQ(current, written) << "line " << i;
    }
  }
  EXPECT_GT(rotations, 20);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"lumen-updater.log", "lumen-updater.log.1"}));
}

TEST(UpdateLog, ABoundBelowOneLineKeepsOneLinePerFile) {
  ScratchDir dir;
  const std::string path = dir / "lumen-updater.log";
  TUpdateLog log(path, 10, FixedLogClock);
  log.Write("first");
  log.Write("second");
  EXPECT_EQ(ReadTextFile(path), kLogStamp + "second\n");
  EXPECT_EQ(ReadTextFile(path + ".1"), kLogStamp + "first\n");
}

TEST(UpdateLog, AnUnwritableLogIsSkippedWithoutAWord) {
  ScratchDir dir;
  // No folder to write into, or a file where the folder should be.
  WriteTextFile(dir / "plain", "x");
  for (const std::string& path :
       {dir / "missing/lumen-updater.log", dir / "plain/lumen-updater.log"}) {
    TUpdateLog(path, TUpdateLog::kDefaultMaxBytes, FixedLogClock).Write("lost");
  }
  // A folder under the log's name.
  std::filesystem::create_directory(dir / "lumen-updater.log");
  TUpdateLog(dir / "lumen-updater.log", TUpdateLog::kDefaultMaxBytes, FixedLogClock).Write("lost");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"lumen-updater.log", "plain"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "lumen-updater.log"));
  EXPECT_EQ(ReadTextFile(dir / "plain"), "x");

  // A full file whose set-aside name is taken by a folder cannot be set aside: the line is
  // dropped rather than the bound broken, and the log goes on once the name is free.
  ScratchDir full;
  const std::string path = full / "lumen-updater.log";
  const std::string filled = kLogStamp + std::string(70, 'f') + "\n";
  WriteTextFile(path, filled);
  std::filesystem::create_directory(path + ".1");
  WriteTextFile(path + ".1/inside", "kept");
  TUpdateLog log(path, 100, FixedLogClock);
  log.Write("dropped");
  EXPECT_EQ(ReadTextFile(path), filled);
  std::filesystem::remove_all(path + ".1");
  log.Write("kept");
  EXPECT_EQ(ReadTextFile(path), kLogStamp + "kept\n");
  EXPECT_EQ(ReadTextFile(path + ".1"), filled);
}

}  // namespace
}  // namespace lumen
