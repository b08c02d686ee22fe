// File tests and the installation's file replacement on Windows: contents and attributes, that a
// refused replacement (a folder, a device, a program that runs) leaves the old file whole with
// nothing beside it, that a living staged file is protected and a dead one cleared away, and that
// a running program's successor takes its name only as the one file it may take it for.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/stream.h"
#include "platform/system.h"
#include "platform/win32/successor.h"
#include "tests/support/replace_checks.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/win32/test_process.h"

namespace lumen {
namespace {

using namespace std::chrono_literals;
using test::Binary;
using test::ExpectRaisesNaming;
using test::ReadTextFile;
using test::Replace;
using test::ScratchDir;
using test::TTestProcess;
using test::WriteTextFile;

DWORD AttributesOf(const std::string& path) {
  return ::GetFileAttributesW(std::filesystem::path(path).c_str());
}

TEST(FileExists, OnlyRegularFilesCount) {
  ScratchDir dir;
  WriteTextFile(dir / "file", "x");
  std::filesystem::create_directory(dir / "folder");
  const struct {
    std::string path;
    bool exists;
  } cases[] = {
      {dir / "file", true},
      {dir / "folder", false},
      {dir / "missing", false},
      {dir / "file/inside", false},
      {"", false},
      {"NUL", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
}

TEST(ReplaceFileContents, LeavesExactlyTheNewBytesAsAnOrdinaryFile) {
  const struct {
    const char* name;
    std::optional<std::string> old;
    std::string fresh;
  } cases[] = {
      {"new file", std::nullopt, Binary(70000, 1)},
      {"shorter over longer", Binary(90000, 2), Binary(1000, 3)},
      {"longer over shorter", "old", Binary(50000, 4)},
      {"empty contents", Binary(4096, 6), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string target = dir / "Lumen_Courier.exe";
    if (c.old) WriteTextFile(target, *c.old);
    Replace(target, c.fresh);
    EXPECT_TRUE(ReadTextFile(target) == c.fresh) << "not the new bytes";
    // The staged file was hidden; the installed program must not be.
    EXPECT_EQ(AttributesOf(target) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"Lumen_Courier.exe"});
  }
}

// The extraction writes through the stream and the installation reads the file back through it
// before the rename: both ways share one position with Write.
TEST(TStagedFile, StreamAndWriteShareTheFile) {
  ScratchDir dir;
  const std::string target = dir / "Lumen_Courier.exe";
  TStagedFile staged(target);
  staged.Write("abc", 3);
  staged.Stream().WriteBuffer("defg", 4);
  EXPECT_EQ(staged.Size(), 7);
  staged.Stream().SetPosition(0);
  char back[8] = {};
  EXPECT_EQ(staged.Stream().Read(back, 8), 7);
  EXPECT_EQ(std::string(back, 7), "abcdefg");
  // Hidden while it is being prepared, and not yet in place.
  std::vector<std::string> names = dir.List();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with(".Lumen_Courier.exe.")) << names[0];
  EXPECT_NE(AttributesOf(dir / names[0]) & FILE_ATTRIBUTE_HIDDEN, 0u);
  staged.Commit();
  EXPECT_EQ(ReadTextFile(target), "abcdefg");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"Lumen_Courier.exe"});
}

// What was checked is what is installed: while the staged file is held nobody else can open it
// for writing, and the last check before the rename reads the flushed file; a check that raises
// leaves the old program in place.
TEST(TStagedFile, NoOtherWriterAndTheLastCheckSeesWhatIsRenamed) {
  ScratchDir dir;
  const std::string target = dir / "Lumen_Courier.exe";
  WriteTextFile(target, "old program");
  for (const bool refuse : {true, false}) {
    SCOPED_TRACE(refuse ? "check refuses" : "check passes");
    TStagedFile staged(target);
    staged.Write("new program", 11);
    std::vector<std::string> names = dir.List();
    std::erase(names, std::string("Lumen_Courier.exe"));
    ASSERT_EQ(names.size(), 1u);
    const HANDLE writer = ::CreateFileW(std::filesystem::path(dir / names[0]).c_str(),
                                        GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = ::GetLastError();
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "another writer opened the staged file";
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    std::string seen;
    auto check = [&](TStream& file) {
      seen.resize(static_cast<size_t>(file.Size()));
      file.ReadBuffer(seen.data(), file.Size());
      if (refuse) throw Exception("refused");
    };
    if (refuse) {
      EXPECT_THROW(staged.Commit(check), Exception);
      EXPECT_EQ(ReadTextFile(target), "old program");
    } else {
      staged.Commit(check);
      EXPECT_EQ(ReadTextFile(target), "new program");
    }
    EXPECT_EQ(seen, "new program");
  }
  EXPECT_EQ(dir.List(), std::vector<std::string>{"Lumen_Courier.exe"});
}

TEST(TStagedFile, WithoutCommitTheOldFileStaysAndNothingIsLeft) {
  ScratchDir dir;
  const std::string target = dir / "Lumen_Courier.exe";
  WriteTextFile(target, "old program");
  {
    TStagedFile staged(target);
    staged.Write("half a program", 14);
  }
  EXPECT_EQ(ReadTextFile(target), "old program");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"Lumen_Courier.exe"});
}

TEST(ReplaceFileContents, RefusedTargetsRaiseAndLeaveTheFolderAsItWas) {
  ScratchDir dir;
  WriteTextFile(dir / "plain-file", "not a folder");
  std::filesystem::create_directory(dir / "Lumen_Courier.exe");
  WriteTextFile(dir / "Lumen_Courier.exe/inside", "kept");
  const std::vector<std::string> before = dir.List();
  for (const std::string& path :
       {dir / "missing-folder/Lumen_Courier.exe", dir / "plain-file/Lumen_Courier.exe",
        dir / "Lumen_Courier.exe", dir / "Lumen_Courier.exe/", std::string("NUL")}) {
    SCOPED_TRACE(path);
    ExpectRaisesNaming<EFOpenError>(path, "new program");
    EXPECT_EQ(dir.List(), before);
  }
  EXPECT_EQ(ReadTextFile(dir / "plain-file"), "not a folder");
  EXPECT_EQ(dir.List(dir / "Lumen_Courier.exe"), std::vector<std::string>{"inside"});
}

// The file of a running program cannot be replaced: the replacement is refused, and the program
// and its folder stay as they were. Once it has ended, the same replacement goes through.
TEST(ReplaceFileContents, ARunningProgramIsNotReplaced) {
  ScratchDir dir;
  const std::string target = dir / "Lumen_Courier.exe";
  std::filesystem::copy_file(LUMEN_WIN32_COMPANION_V1, target);
  const std::string old = ReadTextFile(target);
  {
    TTestProcess running(target, {L"--title", L"Running sample"});
    ASSERT_TRUE(test::AwaitLine(target + ".log", "started", 20s));
    ExpectRaisesNaming<EFOpenError>(target, "new program");
    EXPECT_TRUE(ReadTextFile(target) == old);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"Lumen_Courier.exe", "Lumen_Courier.exe.log"}));
  }
  Replace(target, "new program");
  EXPECT_EQ(ReadTextFile(target), "new program");
}

// The updater's file, a copy of the sample program, running.
class ReplacingARunningProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(LUMEN_WIN32_COMPANION_V1, target);
    old = ReadTextFile(target);
    running.emplace(target, std::vector<std::wstring>{L"--title", L"Running updater"});
    ASSERT_TRUE(test::AwaitLine(target + ".log", "started", 20s));
  }

  std::vector<std::string> Unchanged() const {
    return {"lumen-updater.exe", "lumen-updater.exe.log"};
  }

  ScratchDir dir;
  const std::string target = dir / "lumen-updater.exe";
  std::string old;
  std::optional<TTestProcess> running;
};

// A staged file that fails its last check, or is no program that can be started, is removed
// before anything is started from it; the running program keeps its file and name.
TEST_F(ReplacingARunningProgram, AStagedFileThatFailsOrCannotStartGoesAndTheProgramStays) {
  {
    TStagedFile staged(target);
    staged.Write("new updater", 11);
    EXPECT_THROW(CommitOverRunningProgram(staged, target, [](TStream&) { throw EReadError(); }),
                 EReadError);
  }
  EXPECT_EQ(dir.List(), Unchanged());
  {
    TStagedFile staged(target);
    staged.Write("no program", 10);
    std::string checked;
    EXPECT_THROW(CommitOverRunningProgram(staged, target,
                                          [&](TStream& file) {
                                            checked.resize(64);
                                            checked.resize(
                                                static_cast<size_t>(file.Read(checked.data(), 64)));
                                          }),
                 EFOpenError);
    EXPECT_EQ(checked, "no program") << "the last check did not read the staged bytes";
  }
  EXPECT_TRUE(ReadTextFile(target) == old);
  EXPECT_EQ(AttributesOf(target) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(dir.List(), Unchanged());
}

// The successor takes a name only for a staged file of it in the same folder; anything else is
// refused with nothing renamed. While the old program still runs from the name the rename is
// refused until the patience runs out; once it has ended, one rename puts the successor there.
TEST_F(ReplacingARunningProgram, TheSuccessorTakesOnlyItsOwnNameOnceTheOldProgramHasEnded) {
  const std::wstring wideTarget = std::filesystem::path(target).wstring();
  const std::wstring successor = std::filesystem::path(dir / ".lumen-updater.exe.Ab12Cd").wstring();
  WriteTextFile(dir / ".lumen-updater.exe.Ab12Cd", "new updater");
  std::filesystem::create_directory(dir / "sub");
  WriteTextFile(dir / "sub/.lumen-updater.exe.Ab12Cd", "elsewhere");
  WriteTextFile(dir / ".lumen-updater.exe.Ab12C", "misnamed");
  const std::vector<std::string> before = dir.List();
  const struct {
    const char* name;
    std::wstring own;
    std::wstring target;
  } refused[] = {
      {"another folder", std::filesystem::path(dir / "sub/.lumen-updater.exe.Ab12Cd").wstring(),
       wideTarget},
      {"not a staged name", std::filesystem::path(dir / ".lumen-updater.exe.Ab12C").wstring(),
       wideTarget},
      {"another program's", successor, std::filesystem::path(dir / "Lumen_Courier.exe").wstring()},
      {"no folder", L".lumen-updater.exe.Ab12Cd", L"lumen-updater.exe"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(win32::IsSuccessorOf(c.own, c.target));
    EXPECT_EQ(win32::TakeName(c.own, c.target, 0ms), 2);
  }
  EXPECT_EQ(dir.List(), before);

  EXPECT_EQ(win32::TakeName(successor, wideTarget, 300ms), 1);
  EXPECT_TRUE(ReadTextFile(target) == old);
  EXPECT_EQ(dir.List(), before);

  running.reset();
  EXPECT_EQ(win32::TakeName(successor, wideTarget, 10s), 0);
  EXPECT_EQ(ReadTextFile(target), "new updater");
  EXPECT_FALSE(std::filesystem::exists(dir / ".lumen-updater.exe.Ab12Cd"));
}

// Only files named and kept the way staged files are, and held by no living one, are leftovers
// of killed runs (a killed run holds nothing). Everything else in the folder belongs to others.
TEST(RemoveStaleStagedFiles, RemovesOnlyUnheldFilesNamedAsStagedOnes) {
  ScratchDir dir;
  const std::string target = dir / "Lumen_Courier.exe";
  WriteTextFile(target, "old program");
  const std::vector<std::string> stale = {".Lumen_Courier.exe.Zz09aB", ".Lumen_Courier.exe.000000"};
  for (const std::string& name : stale) WriteTextFile(dir / name, "a leftover");
  ::SetFileAttributesW(std::filesystem::path(dir / stale[0]).c_str(), FILE_ATTRIBUTE_HIDDEN);
  for (const char* name :
       {".Lumen_Courier.exe.Zz09a", ".Lumen_Courier.exe.Zz09aBc", ".Lumen_Courier.exe.Zz-9aB",
        "Lumen_Courier.exe.Zz09aB", ".Other.exe.Zz09aB"}) {
    WriteTextFile(dir / name, "not a leftover");
  }
  std::filesystem::create_directory(dir / ".Lumen_Courier.exe.folder");
  const std::vector<std::string> others = dir.List();
  TStagedFile running(target);
  running.Write("new program", 11);
  std::vector<std::string> expected = dir.List();
  std::vector<std::string> living;
  std::set_difference(expected.begin(), expected.end(), others.begin(), others.end(),
                      std::back_inserter(living));
  ASSERT_EQ(living.size(), 1u);
  std::erase_if(expected, [&](const std::string& name) {
    return std::find(stale.begin(), stale.end(), name) != stale.end();
  });

  RemoveStaleStagedFiles(target);

  EXPECT_EQ(dir.List(), expected);
  // Whoever asks: a living staged file cannot be removed from under its run.
  EXPECT_FALSE(::DeleteFileW(std::filesystem::path(dir / living[0]).c_str()));
  running.Commit();
  EXPECT_EQ(ReadTextFile(target), "new program");
}

}  // namespace
}  // namespace lumen
