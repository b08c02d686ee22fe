// The trusted state beside the program: written in one step with the mode every user can read,
// read back whole, and anything else at its path (a damaged text, a folder, a FIFO, a file another
// user holds locked) never stops the reader or counts as a state.
#include "release/trust_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "release/text_fields.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/signed_release.h"

namespace lumen::test {
namespace {

class TrustStateFileTest : public ::testing::Test {
 protected:
  TTrustState State(uint64_t serial) const {
    return TrustStateFromKeySet(publisher_.KeySet(1), serial);
  }

  TTestPublisher publisher_;
  ScratchDir dir_;
  const std::string exe_ = dir_ / "Lumen_Courier.exe";
  const std::string file_ = dir_ / "Lumen_Courier.exe.trust";
};

TEST_F(TrustStateFileTest, WrittenInOneStepReadableByAllAndReadBackWhole) {
  EXPECT_EQ(TrustStatePath(exe_), file_);
  EXPECT_EQ(ReadTrustState(exe_), std::nullopt);
  const mode_t mask = ::umask(077);  // a private umask must not make the state private
  WriteTrustState(exe_, State(3));
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // A reader that opened the old file keeps reading the old bytes: the new file was renamed over
  // it, never written into it.
  const int old = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old, 0);
  const std::string before = ReadTextFile(file_);
  WriteTrustState(exe_, State(kMaxReleaseNumber));
  std::string bytes(before.size(), '\0');
  EXPECT_EQ(::pread(old, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(before.size()));
  ::close(old);
  EXPECT_EQ(bytes, before);
  const std::optional<TTrustState> read = ReadTrustState(exe_);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->serial, kMaxReleaseNumber);
  EXPECT_EQ(read->keySetText, publisher_.KeySet(1));
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"Lumen_Courier.exe.trust"});
}

// Another user's exclusive lock on the file does not stop the reader.
TEST_F(TrustStateFileTest, ALockSomebodyElseHoldsDoesNotStopTheReader) {
  WriteTrustState(exe_, State(5));
  const int holder = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  const std::optional<TTrustState> read = ReadTrustState(exe_);
  ::close(holder);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->serial, 5u);
}

// Whatever else is there counts as no state, at once: the floor built into the updater then holds.
TEST_F(TrustStateFileTest, AnythingButAWellFormedStateIsNone) {
  const std::string good = TrustStateText(State(4));
  const std::vector<std::string> damaged = {
      "",
      good.substr(0, good.size() - 1),
      good + "\n",
      good + "serial 5\n",
      "lumen-courier-trust 2\n" + good.substr(good.find('\n') + 1),
      "lumen-courier-trust 1\nserial 4\nkeyset " + Base64(std::vector<uint8_t>{'x'}) + "\n",
      // A key set whose own roots did not sign it.
      "lumen-courier-trust 1\nserial 4\nkeyset " + Base64([&] {
        std::string text = publisher_.KeySet(1);
        text = text.substr(0, text.find("signature ")) + "signature root-1 " +
               Base64(std::vector<uint8_t>{0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01}) + "\n";
        return std::vector<uint8_t>(text.begin(), text.end());
      }()) +
          "\n",
  };
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text.substr(0, 40));
    WriteTextFile(file_, text);
    EXPECT_EQ(ReadTrustState(exe_), std::nullopt);
  }
  std::filesystem::remove(file_);
  std::filesystem::create_directory(file_);
  EXPECT_EQ(ReadTrustState(exe_), std::nullopt);
  std::filesystem::remove(file_);
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  EXPECT_EQ(ReadTrustState(exe_), std::nullopt) << "and it did not wait for a writer";
}

}  // namespace
}  // namespace lumen::test
