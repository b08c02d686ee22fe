// File tests and the installation's file replacement: contents, permissions, links, that a
// refused or failed write leaves the old file whole with nothing beside it, and that what killed
// runs left behind is cleared away.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/system.h"
#include "tests/support/replace_checks.h"
#include "tests/support/scratch_dir.h"

namespace lumen {
namespace {

using test::Binary;
using test::ExpectRaisesNaming;
using test::ReadTextFile;
using test::Replace;
using test::ScratchDir;
using test::WriteTextFile;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// ---- FileExists ----

TEST(FileExists, OnlyRegularFilesCount) {
  ScratchDir dir;
  WriteTextFile(dir / "file", "x");
  ::mkdir((dir / "folder").c_str(), 0755);
  ASSERT_EQ(::symlink("file", (dir / "link-to-file").c_str()), 0);
  ASSERT_EQ(::symlink("folder", (dir / "link-to-folder").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
  const struct {
    std::string path;
    bool exists;
  } cases[] = {
      {dir / "file", true},         {dir / "link-to-file", true},
      {dir / "folder", false},      {dir / "link-to-folder", false},
      {dir / "dangling", false},    {dir / "missing", false},
      {dir / "file/inside", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
}

// ---- ReplaceFileContents: success ----

struct ReplaceCase {
  const char* name;
  std::optional<std::string> old;  // nullopt: no file before
  mode_t oldMode;
  std::string fresh;
  mode_t expectedMode;
};
void PrintTo(const ReplaceCase& c, std::ostream* os) {
  *os << c.name;
}

class ReplaceFileContentsTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceFileContentsTest, LeavesExactlyTheNewBytesWithTheRightPermissions) {
  const ReplaceCase& c = GetParam();
  ScratchDir dir;
  const std::string target = dir / "Lumen_Courier.exe";
  if (c.old) {
    WriteTextFile(target, *c.old);
    ASSERT_EQ(::chmod(target.c_str(), c.oldMode), 0);
  }
  // The result must not depend on the process's umask.
  const mode_t savedMask = ::umask(077);
  Replace(target, c.fresh);
  ::umask(savedMask);

  EXPECT_EQ(ReadTextFile(target), c.fresh);
  EXPECT_EQ(ModeOf(target), c.expectedMode);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"Lumen_Courier.exe"});
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReplaceFileContentsTest,
    ::testing::Values(
        ReplaceCase{"NewFileIsExecutable", std::nullopt, 0, Binary(70000, 1), 0755},
        ReplaceCase{"ShorterOverLongerKeeps0750", Binary(90000, 2), 0750, Binary(1000, 3), 0750},
        ReplaceCase{"LongerOverShorterKeeps0644", "old", 0644, Binary(50000, 4), 0644},
        ReplaceCase{"SetIdBitsAreNotCarriedOver", "old", 06755, Binary(100, 5), 0755},
        ReplaceCase{"EmptyContentsGiveAnEmptyFile", Binary(4096, 6), 0700, "", 0700}),
    [](const auto& info) { return std::string(info.param.name); });

// A link at the path is replaced by the new file and never followed: whoever can write into the
// folder could otherwise aim the new bytes at any file the updater may write (someone's
// authorized_keys), which would keep its owner and mode.
TEST(ReplaceFileContents, ALinkAtThePathIsReplacedAndWhatItPointsToKept) {
  ScratchDir dir;
  ScratchDir elsewhere;
  WriteTextFile(elsewhere / "authorized_keys", "ssh-ed25519 AAAA victim@host\n");
  ::chmod((elsewhere / "authorized_keys").c_str(), 0600);
  ::mkdir((elsewhere / "folder").c_str(), 0755);
  ASSERT_EQ(::mkfifo((elsewhere / "fifo").c_str(), 0644), 0);
  for (const char* pointee : {"authorized_keys", "folder", "fifo", "missing"}) {
    SCOPED_TRACE(pointee);
    const std::string link = dir / "Lumen_Courier.exe";
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink((elsewhere / pointee).c_str(), link.c_str()), 0);

    Replace(link, "new program");

    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(ReadTextFile(link), "new program");
    EXPECT_EQ(dir.List(), std::vector<std::string>{"Lumen_Courier.exe"});
  }
  EXPECT_EQ(ReadTextFile(elsewhere / "authorized_keys"), "ssh-ed25519 AAAA victim@host\n");
  EXPECT_EQ(ModeOf(elsewhere / "authorized_keys"), 0600u);
  EXPECT_EQ(elsewhere.List(), (std::vector<std::string>{"authorized_keys", "fifo", "folder"}));
}

// ---- ReplaceFileContents: failures ----

TEST(ReplaceFileContents, RefusedCreationRaisesAndLeavesTheFolderAsItWas) {
  ScratchDir dir;
  WriteTextFile(dir / "plain-file", "not a folder");
  ::mkdir((dir / "Lumen_Courier.exe").c_str(), 0755);
  WriteTextFile(dir / "Lumen_Courier.exe/inside", "kept");
  // Not a program, and replacing it would hand the reader on its other end a program instead.
  ASSERT_EQ(::mkfifo((dir / "fifo.exe").c_str(), 0755), 0);
  const std::vector<std::string> before = dir.List();
  for (const std::string& path :
       {dir / "missing-folder/Lumen_Courier.exe", dir / "plain-file/Lumen_Courier.exe",
        dir / "Lumen_Courier.exe", dir / "Lumen_Courier.exe/", dir / "fifo.exe"}) {
    SCOPED_TRACE(path);
    ExpectRaisesNaming<EFOpenError>(path, "new program");
    EXPECT_EQ(dir.List(), before);
  }
  EXPECT_EQ(ReadTextFile(dir / "plain-file"), "not a folder");
  EXPECT_EQ(dir.List(dir / "Lumen_Courier.exe"), std::vector<std::string>{"inside"});
}

// Runs `body` in a forked child and returns its exit code: the failures below need the process
// itself to be limited (its file size, its user), which must not leak into the test runner.
int InChild(const std::function<void()>& prepare, const std::string& target,
            const std::string& bytes) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    prepare();
    int code = 0;
    try {
      Replace(target, bytes);
      code = 1;
    } catch (const EWriteError& e) {
      code = e.Message().find(target) != std::string::npos ? 10 : 2;
    } catch (const EFOpenError& e) {
      code = e.Message().find(target) != std::string::npos ? 11 : 2;
    } catch (...) {
      code = 3;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(ReplaceFileContents, DiskFullMidWriteKeepsTheOldFileByteForByte) {
  ScratchDir dir;
  const std::string target = dir / "Lumen_Courier.exe";
  const std::string old = Binary(20000, 7);
  WriteTextFile(target, old);
  ::chmod(target.c_str(), 0755);

  // A file-size limit makes the kernel refuse the write part-way, as a full disk does; with the
  // signal ignored the write fails with EFBIG instead of killing the process.
  const int code = InChild(
      [] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{8192, 8192};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      },
      target, Binary(65536, 8));
  EXPECT_EQ(code, 10) << "expected EWriteError naming the file";
  EXPECT_EQ(ReadTextFile(target), old);
  EXPECT_EQ(ModeOf(target), 0755u);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"Lumen_Courier.exe"});
}

TEST(ReplaceFileContents, UnwritableFolderKeepsTheOldFileAndLeavesNoTemporary) {
  ScratchDir dir;
  const std::string folder = dir / "install";
  ::mkdir(folder.c_str(), 0755);
  const std::string target = folder + "/Lumen_Courier.exe";
  WriteTextFile(target, "old program");
  ::chmod(target.c_str(), 0644);
  ::chmod(dir.Path().c_str(), 0755);

  // Permission bits do not stop root, so as root the child becomes an ordinary user; otherwise
  // the folder is made read-only.
  const bool root = ::geteuid() == 0;
  if (!root) ::chmod(folder.c_str(), 0555);
  const int code = InChild(
      [root] {
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(4);
      },
      target, "new program");
  EXPECT_EQ(code, 11) << "expected EFOpenError naming the file";
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(ReadTextFile(target), "old program");
  EXPECT_EQ(dir.List(folder), std::vector<std::string>{"Lumen_Courier.exe"});
}

// ---- leftovers of killed runs ----

// A killed run leaves its staged file; only files named and kept the way staged files are, and
// held by no living run, are its leftovers. Everything else in the folder belongs to others.
TEST(RemoveStaleStagedFiles, RemovesOnlyUnheldFilesNamedAsStagedOnes) {
  ScratchDir dir;
  ScratchDir elsewhere;
  const std::string target = dir / "Lumen_Courier.exe";
  WriteTextFile(target, "old program");
  const pid_t pid = ::fork();
  if (pid == 0) {
    TStagedFile staged(target);
    staged.Write("half of a program", 17);
    ::raise(SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::vector<std::string> stale = dir.List();
  std::erase(stale, "Lumen_Courier.exe");
  ASSERT_EQ(stale.size(), 1u) << "the killed run left no staged file";
  stale.push_back(".Lumen_Courier.exe.Zz09aB");
  WriteTextFile(dir / stale.back(), "an older leftover");

  for (const char* name :
       {".Lumen_Courier.exe.Zz09a", ".Lumen_Courier.exe.Zz09aBc", ".Lumen_Courier.exe.Zz-9aB",
        "Lumen_Courier.exe.Zz09aB", ".lumen_courier.exe.Zz09aB", ".Other.exe.Zz09aB"}) {
    WriteTextFile(dir / name, "not a leftover");
  }
  ASSERT_EQ(::mkdir((dir / ".Lumen_Courier.exe.folder").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir / ".Lumen_Courier.exe.fifo00").c_str(), 0644), 0);
  WriteTextFile(elsewhere / "kept", "someone's file");
  ASSERT_EQ(::symlink((elsewhere / "kept").c_str(), (dir / ".Lumen_Courier.exe.link00").c_str()),
            0);
  TStagedFile running(target);
  running.Write("new program", 11);
  std::vector<std::string> expected = dir.List();
  std::erase_if(expected, [&](const std::string& name) {
    return std::find(stale.begin(), stale.end(), name) != stale.end();
  });

  RemoveStaleStagedFiles(target);

  EXPECT_EQ(dir.List(), expected);
  EXPECT_EQ(ReadTextFile(elsewhere / "kept"), "someone's file");
  running.Commit();
  EXPECT_EQ(ReadTextFile(target), "new program");
}

}  // namespace
}  // namespace lumen
