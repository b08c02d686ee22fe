// The installed serial beside the program: read back as written, replaced in one step, refused
// when damaged, and the downgrade rule.
#include "release/installed_release.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace lumen::test {
namespace {

class InstalledReleaseTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  const std::string exe_ = dir_ / "Lumen_Courier.exe";
  const std::string file_ = dir_ / "Lumen_Courier.exe.release";
};

TEST_F(InstalledReleaseTest, WrittenSerialReadsBackAndReplacesTheFileInOneStep) {
  EXPECT_EQ(InstalledSerialPath(exe_), file_);
  EXPECT_EQ(ReadInstalledSerial(exe_), std::nullopt);

  WriteInstalledSerial(exe_, 3);
  EXPECT_EQ(ReadTextFile(file_), "3\n");
  EXPECT_EQ(ReadInstalledSerial(exe_), 3u);

  // A reader that opened the old file keeps reading the old bytes: the new file was renamed over
  // it, never written into it.
  const int old = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old, 0);
  WriteInstalledSerial(exe_, 9223372036854775807ull);
  char bytes[8] = {};
  EXPECT_EQ(::pread(old, bytes, sizeof bytes, 0), 2);
  ::close(old);
  EXPECT_EQ(std::string(bytes), "3\n");
  EXPECT_EQ(ReadInstalledSerial(exe_), 9223372036854775807ull);
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"Lumen_Courier.exe.release"});

  EXPECT_THROW(WriteInstalledSerial(exe_, 0), EReleaseRefused);
  EXPECT_THROW(WriteInstalledSerial(exe_, 9223372036854775808ull), EReleaseRefused);
  EXPECT_EQ(ReadInstalledSerial(exe_), 9223372036854775807ull);
}

TEST_F(InstalledReleaseTest, ADamagedFileIsRefusedRatherThanGuessed) {
  const std::vector<std::string> damaged = {
      "",
      "3",
      "03\n",
      "+3\n",
      " 3\n",
      "3 \n",
      "3\r\n",
      "3\n\n",
      "0\n",
      "x\n",
      "3\n4\n",
      "9223372036854775808\n",
      "00000000000000000003\n",
  };
  for (const std::string& text : damaged) {
    SCOPED_TRACE("'" + text + "'");
    WriteTextFile(file_, text);
    EXPECT_THROW(ReadInstalledSerial(exe_), EReleaseRefused);
  }
  std::filesystem::remove(file_);
  std::filesystem::create_directory(file_);
  EXPECT_THROW(ReadInstalledSerial(exe_), EReleaseRefused);
  std::filesystem::remove(file_);
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  // Refused at once: a FIFO must not make the installation wait for a writer.
  EXPECT_THROW(ReadInstalledSerial(exe_), EReleaseRefused);
}

TEST(DowngradeTest, OnlyAnOlderSerialIsRefused) {
  EXPECT_NO_THROW(CheckNotDowngrade(std::nullopt, 1));
  EXPECT_NO_THROW(CheckNotDowngrade(5, 5));
  EXPECT_NO_THROW(CheckNotDowngrade(5, 6));
  EXPECT_THROW(CheckNotDowngrade(5, 4), EReleaseRefused);
  EXPECT_THROW(CheckNotDowngrade(9223372036854775807ull, 1), EReleaseRefused);
}

}  // namespace
}  // namespace lumen::test
