// Appending to files: every append lands at the file's real end, also when another handle or
// writer has moved it; only regular files are taken; a full file is set aside in one rename.
#include "platform/append_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "tests/support/scratch_dir.h"

namespace lumen {
namespace {

using test::ReadTextFile;
using test::ScratchDir;
using test::WriteTextFile;

void AppendText(TAppendFile& file, const std::string& text) {
  file.Append(text.data(), text.size());
}

TEST(AppendFile, EveryAppendLandsAtTheCurrentEnd) {
  ScratchDir dir;
  const std::string path = dir / "run.log";
  {
    TAppendFile first(path);
    EXPECT_EQ(first.Size(), 0);
    TAppendFile second(path);
    AppendText(first, "one\n");
    AppendText(second, "two\n");
    EXPECT_EQ(first.Size(), 8);
    // A writer that is no appender at all moves the end too.
    WriteTextFile(path, "replaced by someone\n");
    AppendText(first, "three\n");
  }
  EXPECT_EQ(ReadTextFile(path), "replaced by someone\nthree\n");
  {
    TAppendFile again(path);
    EXPECT_EQ(again.Size(), 26);
    AppendText(again, std::string("\0\r\n", 3));
  }
  EXPECT_EQ(ReadTextFile(path), std::string("replaced by someone\nthree\n\0\r\n", 29));
}

TEST(AppendFile, OnlyARegularFileIsTaken) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "folder");
  for (const std::string& path : {dir / "folder", dir / "missing/run.log"}) {
    SCOPED_TRACE(path);
    try {
      TAppendFile file(path);
      ADD_FAILURE() << "opened";
    } catch (const EFOpenError& e) {
      EXPECT_NE(e.Message().find(path), std::string::npos) << e.Message();
    }
  }
  EXPECT_EQ(dir.List(), std::vector<std::string>{"folder"});
}

TEST(RenameReplacing, ReplacesTheTargetAndNamesAMissingSource) {
  ScratchDir dir;
  WriteTextFile(dir / "run.log", "newer");
  WriteTextFile(dir / "run.log.1", "older");
  RenameReplacing(dir / "run.log", dir / "run.log.1");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"run.log.1"});
  EXPECT_EQ(ReadTextFile(dir / "run.log.1"), "newer");
  EXPECT_THROW(RenameReplacing(dir / "run.log", dir / "run.log.1"), EFOpenError);
  EXPECT_EQ(ReadTextFile(dir / "run.log.1"), "newer");
}

}  // namespace
}  // namespace lumen
