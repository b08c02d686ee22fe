// The window lives in a forked child with its own X connection, so the process under test sees
// it exactly as it would see another application's window.
#include "tests/support/posix/x_test_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace lumen::test {
namespace {

// The one byte the child writes for each close request, after the two window ids.
constexpr char kCloseRequestMark = 'D';

// In the child, a lost server must end only the child, without running the test binary's
// exit handlers a second time.
int ExitOnIoError(Display*) {
  ::_exit(3);
}

// Runs in the child: a failed write other than EINTR ends the child with status 4 instead of
// returning to the forked copy of the test.
void WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd, p, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) ::_exit(4);
    p += put;
    size -= static_cast<size_t>(put);
  }
}

// Writes WM_STATE as the pair (state, icon window None); the code below uses 1 for normal, 3 for
// iconic and 0 for withdrawn.
void SetWmState(Display* d, Window w, long state) {
  const Atom wmState = XInternAtom(d, "WM_STATE", False);
  const long value[2] = {state, static_cast<long>(None)};
  XChangeProperty(d, w, wmState, wmState, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(value), 2);
}

// Never returns. Exit statuses: 2 when no display opens, 3 when the server connection is lost, 4
// when the pipe fails, 0 after destroying the window on request.
[[noreturn]] void RunWindow(const TestWindowSpec& spec, int out) {
  XSetIOErrorHandler(&ExitOnIoError);
  Display* d = XOpenDisplay(nullptr);
  if (!d) ::_exit(2);
  const Window root = DefaultRootWindow(d);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom netWmName = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom wmProtocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom wmDelete = XInternAtom(d, "WM_DELETE_WINDOW", False);

  // A framed window whose wmState is not 1 stays unmapped, frame included, whatever spec.mapped
  // says.
  const bool normal = !spec.framed || spec.wmState == 1;
  // The frame stands in for a window manager's parent, with the client inside it at 10,30; it is 0
  // when unframed.
  const Window frame = spec.framed ? XCreateSimpleWindow(d, root, 0, 0, 220, 140, 0, 0, 0) : 0;
  const Window w = XCreateSimpleWindow(d, spec.framed ? frame : root, 10, 30, 200, 100, 0, 0, 0);
  if (spec.netWmName) {
    XChangeProperty(d, w, netWmName, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(spec.netWmName->data()),
                    static_cast<int>(spec.netWmName->size()));
  }
  if (spec.wmName) {
    const Atom type = spec.wmNameType == TestWindowSpec::NameType::kString ? XA_STRING : utf8;
    XChangeProperty(d, w, XA_WM_NAME, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(spec.wmName->data()),
                    static_cast<int>(spec.wmName->size()));
  }
  // Advertising WM_DELETE_WINDOW is what makes a close request arrive as the ClientMessage handled
  // below.
  XSetWMProtocols(d, w, &wmDelete, 1);
  if (spec.framed) SetWmState(d, w, spec.wmState);
  if (spec.mapped && normal) XMapWindow(d, w);
  if (spec.framed && normal) XMapWindow(d, frame);
  // Syncing before the ids go out means the parent only ever learns of windows that already exist
  // with their properties set.
  XSync(d, False);

  // Both ids go out as uint64_t, so the parent always reads exactly 16 bytes; frame is 0 when
  // unframed.
  const uint64_t ids[2] = {w, frame};
  WriteAll(out, ids, sizeof ids);

  for (;;) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type != ClientMessage || event.xclient.message_type != wmProtocols ||
        static_cast<Atom>(event.xclient.data.l[0]) != wmDelete) {
      continue;
    }
    // The mark is sent before any reaction, so the parent sees the request even with kIgnore.
    WriteAll(out, &kCloseRequestMark, 1);
    switch (spec.onClose) {
      case TestWindowSpec::OnClose::kDestroy:
        XDestroyWindow(d, w);
        if (frame) XDestroyWindow(d, frame);
        XSync(d, False);
        ::_exit(0);
      case TestWindowSpec::OnClose::kWithdraw:
        XUnmapWindow(d, w);
        XSync(d, False);
        if (spec.framed) {
          // A window manager marks the client withdrawn only after it has seen the unmap; the
          // pause lets an observer see the unmap while the window is still marked normal.
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          SetWmState(d, w, 0);
          XUnmapWindow(d, frame);
        }
        break;
      case TestWindowSpec::OnClose::kMinimise:
        // The iconic state is set before the unmap, so an observer never sees an unmapped window
        // still marked normal.
        SetWmState(d, w, 3);
        XUnmapWindow(d, w);
        if (frame) XUnmapWindow(d, frame);
        break;
      case TestWindowSpec::OnClose::kIgnore:
        break;
    }
    XSync(d, False);
  }
}

}  // namespace

TestWindowProcess::TestWindowProcess(const TestWindowSpec& spec) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe for test window failed");
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    throw std::runtime_error("fork for test window failed");
  }
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before the prctl took effect, the death signal would never come, so the
    // child stops at once.
    if (::getppid() != parent) ::_exit(1);
    ::close(ends[0]);
    RunWindow(spec, ends[1]);
  }
  ::close(ends[1]);
  events_ = ends[0];
  uint64_t ids[2] = {0, 0};
  size_t have = 0;
  // Reads until all 16 bytes arrive; end of file means the child exited first, for example with
  // status 2 when no display opened.
  while (have < sizeof ids) {
    const ssize_t got = ::read(events_, reinterpret_cast<char*>(ids) + have, sizeof ids - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  if (have < sizeof ids) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(events_);
    throw std::runtime_error("test window process could not create its window");
  }
  window_ = ids[0];
  frame_ = ids[1];
}

// Unless ExitedCleanly already reaped the child, it is killed and waited for, retrying on EINTR so
// no zombie remains.
TestWindowProcess::~TestWindowProcess() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(events_);
}

// Consumes at most one mark per call. A timeout, end of file after the child exits, or any other
// byte gives false.
bool TestWindowProcess::CloseRequestArrived(int seconds) {
  pollfd fd{events_, POLLIN, 0};
  if (::poll(&fd, 1, seconds * 1000) != 1) return false;
  char mark = 0;
  return ::read(events_, &mark, 1) == 1 && mark == kCloseRequestMark;
}

// The loop tries 1000 times, 10 ms apart, for about 10 s in all. It returns true only for exit
// status 0, the kDestroy path; once the child is reaped, later calls return false.
bool TestWindowProcess::ExitedCleanly() {
  // Bounded, so that a window that never goes fails the test instead of hanging it.
  for (int i = 0; i < 1000 && !reaped_; ++i) {
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      reaped_ = true;
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace lumen::test
