// Child processes with piped standard streams, read without deadlocking on full pipes.
#include "tests/tools/tool_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "tests/support/zip_builder.h"
#include "tests/tools/posix/info_zip.h"

// Declared so that the child can be given this process's environment explicitly through
// posix_spawnp.
extern char** environ;

namespace lumen::test {

namespace {

// A pipe end closed on every path.
class TFd {
 public:
  // A value of -1 means no descriptor is held, and Close skips it.
  explicit TFd(int fd = -1) : fd_(fd) {}
  ~TFd() { Close(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }
  // Closes any descriptor already held, so reusing a TFd never leaves the earlier one open.
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    // Resetting to -1 makes a second Close harmless, and the polling loop reads Get() >= 0 as
    // "still open".
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

void MakePipe(TFd& readEnd, TFd& writeEnd) {
  int fds[2];
  // O_CLOEXEC keeps these ends out of the child, while dup2 copies onto 0, 1 and 2 do not carry
  // the flag, so the child keeps only its standard streams.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  readEnd.Reset(fds[0]);
  writeEnd.Reset(fds[1]);
}

}  // namespace

TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& stdinBytes, const std::string& workDir) {
  // Each descriptor is owned by a TFd, so a throw from a later MakePipe or from the spawn closes
  // those already made.
  TFd inRead, inWrite, outRead, outWrite, errRead, errWrite;
  MakePipe(inRead, inWrite);
  MakePipe(outRead, outWrite);
  MakePipe(errRead, errWrite);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inRead.Get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errWrite.Get(), STDERR_FILENO);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

  // argvStrings owns the text that argv points into, so it must live until posix_spawnp returns.
  std::vector<std::string> argvStrings;
  argvStrings.push_back(program);
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp searches PATH when program has no slash, as with "zip", and reports failure
  // through its return value rather than through errno.
  const int spawned =
      ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + program);
  // The parent drops its copies of the child's ends; while outWrite or errWrite stayed open here,
  // reads would never reach end of file and the loop would not end.
  inRead.Close();
  outWrite.Close();
  errWrite.Close();

  TRunResult result;
  size_t fed = 0;
  // With no input, stdin is closed at once so the child reads end of file instead of waiting.
  if (stdinBytes.empty()) inWrite.Close();
  // Feed and drain together: a child that fills one pipe while we wait on another would hang.
  while (outRead.Get() >= 0 || errRead.Get() >= 0) {
    // The set is rebuilt on every pass so that closed descriptors drop out. The loop stops once
    // both outputs reach end of file, even if input is still unsent.
    pollfd fds[3];
    nfds_t count = 0;
    auto watch = [&](TFd& fd, short events) {
      if (fd.Get() >= 0) fds[count++] = pollfd{fd.Get(), events, 0};
    };
    watch(outRead, POLLIN);
    watch(errRead, POLLIN);
    watch(inWrite, POLLOUT);
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      // fed counts the bytes taken so far: if 65536 of 100000 are taken, the next POLLOUT writes
      // from offset 65536. A failed write, or a finished one, closes stdin.
      if (fds[i].fd == inWrite.Get()) {
        const ssize_t put =
            ::write(inWrite.Get(), stdinBytes.data() + fed, stdinBytes.size() - fed);
        if (put > 0) fed += static_cast<size_t>(put);
        if (put <= 0 || fed == stdinBytes.size()) inWrite.Close();
        continue;
      }
      char buffer[65536];
      // A POLLHUP with no data makes this read return 0, which closes that pipe.
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      TFd& source = fds[i].fd == outRead.Get() ? outRead : errRead;
      std::string& sink = fds[i].fd == outRead.Get() ? result.out : result.err;
      if (got > 0) {
        sink.append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        source.Close();
      }
    }
  }
  // Closes stdin in case both outputs ended before all input was fed.
  inWrite.Close();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal gets -1, which keeps it apart from exit codes 0 to 255.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string ZipWithInfoZip(const std::string& folder, const std::string& archiveName,
                           const std::vector<std::pair<std::string, std::string>>& files,
                           const std::vector<std::string>& options) {
  // zip takes options before the archive name, so the caller's options go between the fixed flags
  // and archiveName.
  std::vector<std::string> args = {"-q", "-X"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(archiveName);
  for (const auto& [name, content] : files) {
    // Names may hold slashes, so their folders are created before the file is written.
    const std::string path = folder + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteTextFile(path, content);
    args.push_back(name);
  }
  // Running in folder makes zip store each name relative to it.
  const TRunResult made = RunProgram("zip", args, {}, folder);
  // EXPECT rather than ASSERT still returns the path, and zip's standard error shows in the
  // failure.
  EXPECT_EQ(made.exitCode, 0) << made.err;
  return folder + "/" + archiveName;
}

}  // namespace lumen::test
