// publish-release killed at each rename of a signed publish (strace injects SIGKILL into the Nth
// rename call): the folder must serve the old release or the new one whole after every kill, and
// running the same publish again must complete it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/tools/posix/publish_release_fixture.h"
#include "tests/tools/tool_runner.h"

namespace lumen::test {
namespace {

// Whether strace is there and may trace a child here (containers may forbid ptrace).
bool StraceWorks() {
  try {
    return RunProgram("strace", {"-f", "-qq", "-o", "/dev/null", "true"}).exitCode == 0;
  } catch (const std::runtime_error&) {
    return false;
  }
}

TEST_F(PublishSignedReleaseTest, AKilledPublishLeavesOneWholeReleaseAndARerunCompletes) {
  if (!StraceWorks()) GTEST_SKIP() << "strace is not installed or cannot trace here";
  const std::vector<std::string> v1 = {"--v1-key", Key("v1").privatePath, "--v1-key-id", "v1"};
  std::vector<std::string> first = NewSeries();
  first.insert(first.end(), v1.begin(), v1.end());
  const std::string build1 = TextOf(30000);
  const std::string build2 = NoiseOf(20000, 8);
  ASSERT_EQ(PublishSigned(Input("one.exe", build1), first).exitCode, 0);
  const std::string folderOne = root_ + "/release-1";
  const std::string stateOne = root_ + "/release-1.state";
  std::filesystem::copy(out_, folderOne);
  std::filesystem::copy_file(state_, stateOne);
  const std::vector<std::string> second = PublishArgs(Input("two.exe", build2), v1);

  // The folder serves one of the two releases whole: metadata that verifies, the archive it names
  // with the signed size and digest (Served), and every key set on the way.
  auto servedBuild = [&]() -> int {
    const TServed served = Served(out_);
    if (served.meta.entrySha256 == Sha256(build1)) return 1;
    if (served.meta.entrySha256 == Sha256(build2)) return 2;
    ADD_FAILURE() << "the folder serves neither release";
    return 0;
  };

  // LeakSanitizer cannot work under ptrace, so in a sanitizer build the traced runs go without
  // it; every other run, the reruns included, keeps it.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> traced = {
      "ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0",
      "strace",
      "-f",
      "-qq",
      "-o",
      "/dev/null",
      "-e",
      "trace=rename,renameat,renameat2",
      "-e",
      ""};
  const size_t injectAt = traced.size() - 1;
  traced.push_back(ToolPath("publish-release"));
  traced.insert(traced.end(), second.begin(), second.end());
  int kills = 0;
  bool completed = false;
  for (int n = 1; n <= 30 && !completed; ++n) {
    SCOPED_TRACE("killed at rename " + std::to_string(n));
    std::filesystem::remove_all(out_);
    std::filesystem::copy(folderOne, out_);
    std::filesystem::copy_file(stateOne, state_, std::filesystem::copy_options::overwrite_existing);
    traced[injectAt] = "inject=rename,renameat,renameat2:signal=KILL:when=" + std::to_string(n);
    const TRunResult run = RunProgram("env", traced);
    if (run.exitCode == 0) {
      completed = true;
      EXPECT_EQ(servedBuild(), 2);
      break;
    }
    // strace ends as its child did: by SIGKILL, or with its number plus 128.
    EXPECT_TRUE(run.exitCode == -1 || run.exitCode == 128 + 9) << run.exitCode << run.err;
    ++kills;
    EXPECT_NE(servedBuild(), 0);

    const TRunResult rerun = Publish(second);
    ASSERT_EQ(rerun.exitCode, 0) << rerun.err;
    EXPECT_EQ(servedBuild(), 2);
    EXPECT_EQ(Publish({"--check", "--state", state_, out_}).exitCode, 0);
    EXPECT_TRUE(Hidden(out_).empty());
    EXPECT_TRUE(Hidden(keys_).empty());
  }
  EXPECT_TRUE(completed);
  // Archive, state, Lumen_Courier.zip, its statement, the metadata and update.md5: one kill each.
  EXPECT_GE(kills, 6);
}

}  // namespace
}  // namespace lumen::test
