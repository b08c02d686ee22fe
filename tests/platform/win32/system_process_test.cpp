// Starting the new program on Windows: it runs on its own, without arguments, without our
// handles, the call does not wait for it, and what cannot be started is reported.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/system.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/win32/test_process.h"

namespace lumen {
namespace {

using namespace std::chrono_literals;
using test::ScratchDir;
using test::WriteTextFile;

// An inheritable pipe, as a library of ours might leave open; the started program reports
// whether it holds it.
class TInheritablePipe {
 public:
  TInheritablePipe() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    EXPECT_TRUE(::CreatePipe(&read_, &write_, &inherit, 0));
    const std::string value = std::to_string(reinterpret_cast<uintptr_t>(write_));
    ::SetEnvironmentVariableA("LUMEN_COMPANION_PROBE_HANDLE", value.c_str());
  }
  ~TInheritablePipe() {
    ::SetEnvironmentVariableA("LUMEN_COMPANION_PROBE_HANDLE", nullptr);
    ::CloseHandle(read_);
    ::CloseHandle(write_);
  }

 private:
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};

TEST(ShellOpen, StartsTheProgramWithNoArgumentsNothingInheritedAndDoesNotWait) {
  ScratchDir dir;
  const std::string program = dir / "Lumen_Courier.exe";
  std::filesystem::copy_file(LUMEN_WIN32_COMPANION_V2, program);
  {
    TInheritablePipe pipe;
    ASSERT_TRUE(ShellOpen(program));
  }
  // It answered while the program runs: the program's window is there to be closed.
  const std::optional<std::string> started = test::AwaitLine(program + ".log", "started", 20s);
  ASSERT_TRUE(started);
  EXPECT_EQ(*started, "started 2.0 args=0 argv0=" + program + " handle=clean");
  const HWND window = test::AwaitWindow(L"Lumen_courier", 20s);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(SendCloseAndWait(TWindowHandle{reinterpret_cast<uintptr_t>(window)}, 20s));
  EXPECT_TRUE(test::AwaitLine(program + ".log", "closed", 20s));
}

TEST(ShellOpen, ReportsWhatCannotBeStarted) {
  ScratchDir dir;
  WriteTextFile(dir / "not-a-program.exe", "MZ but nothing else");
  WriteTextFile(dir / "text.txt", "text");
  std::filesystem::create_directory(dir / "folder");
  for (const std::string& path : {dir / "missing.exe", dir / "not-a-program.exe", dir / "text.txt",
                                  dir / "folder", std::string()}) {
    EXPECT_FALSE(ShellOpen(path)) << path;
  }
}

}  // namespace
}  // namespace lumen
