// Window lookup by title, input through xdotool, and child processes on a test's screen.
#include "x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

// Spawn hands the children either this process's own environment or a copy that EnvironmentWith
// builds from it.
extern char** environ;

namespace lumen::gui {

namespace {

using Clock = std::chrono::steady_clock;

// XClient keeps its connection as an untyped pointer, and each method converts it back here before
// calling Xlib.
Display* Dpy(void* d) {
  return static_cast<Display*>(d);
}

// The environment of this process with DISPLAY replaced.
std::vector<std::string> EnvironmentWith(const std::string& display) {
  // Every entry but DISPLAY is kept and one DISPLAY is appended, so the child sees exactly one;
  // with DISPLAY=:0 here and ":99" given, the child gets only DISPLAY=:99. The 8 is the length of
  // "DISPLAY=".
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  env.push_back("DISPLAY=" + display);
  return env;
}

// The pointers point into the strings' own buffers, so `strings` must outlive the result and stay
// unchanged; the trailing nullptr ends the array as posix_spawn expects.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Spawns a program found on PATH; stdout and stderr go to /dev/null when quiet.
pid_t Spawn(std::vector<std::string> argv, const std::string& display, bool quiet,
            const std::string& workingDir = {}) {
  // These actions run in the child between fork and exec, so the test process's own descriptors
  // and directory stay untouched.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Only the child changes directory; this is a glibc extension.
  if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  // An empty display means the child inherits environ unchanged.
  std::vector<std::string> env =
      display.empty() ? std::vector<std::string>{} : EnvironmentWith(display);
  std::vector<char*> cargv = CStrings(argv);
  std::vector<char*> cenv = CStrings(env);
  pid_t pid = -1;
  // posix_spawnp searches PATH for argv[0] and returns an error number rather than setting errno,
  // hence strerror(rc).
  const int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(),
                              display.empty() ? environ : cenv.data());
  // Destroyed before the throw below, so a failed start does not leak the actions.
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

// waitpid is retried when a signal interrupts it; a child killed by a signal reports 128 plus the
// signal, so SIGKILL gives 137, as a shell would.
int WaitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// With PATH unset, only /usr/bin and /bin are searched; empty PATH entries are skipped rather than
// read as the current directory.
bool ProgramAvailable(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// Windows come and go while we look at them; a request about one that has just gone must not
// end the test process, which is what Xlib's default handler does.
int IgnoreXError(Display*, XErrorEvent*) {
  return 0;
}

// Xlib's error handler is global to the process, so this also covers every other connection,
// including the toolkit's.
XClient::XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (!display_) throw std::runtime_error("cannot open display " + display);
  XSetErrorHandler(IgnoreXError);
}

XClient::~XClient() {
  XCloseDisplay(Dpy(display_));
}

std::string XClient::Title(unsigned long window) {
  Display* d = Dpy(display_);
  // Non-Latin titles live only in the UTF-8 property; the legacy one is a fallback.
  const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // Reads up to 1024 32-bit units of _NET_WM_NAME; a missing, non-UTF8_STRING or empty value falls
  // back to the legacy WM_NAME.
  if (XGetWindowProperty(d, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    if (type == utf8 && format == 8) title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    if (!title.empty()) return title;
  }
  char* name = nullptr;
  if (XFetchName(d, window, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

std::vector<unsigned long> XClient::ViewableWindows() {
  std::vector<unsigned long> windows;
  Display* d = Dpy(display_);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // Only direct children of the root are examined, so a window is found only at that level; if the
  // query fails the list is empty.
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return windows;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(d, children[i], &attributes) && attributes.map_state == IsViewable)
      windows.push_back(children[i]);
  }
  if (children) XFree(children);
  return windows;
}

std::vector<std::string> XClient::Titles() {
  std::vector<std::string> titles;
  for (const unsigned long window : ViewableWindows()) titles.push_back(Title(window));
  return titles;
}

// XSync waits until the server has handled this connection's earlier requests. XQueryTree lists
// children bottom to top, so of two windows with the same title the lowest one is returned.
std::optional<unsigned long> XClient::Find(const std::string& title) {
  XSync(Dpy(display_), False);
  for (const unsigned long window : ViewableWindows()) {
    if (Title(window) == title) return window;
  }
  return std::nullopt;
}

// Polls every 50 ms. On timeout the message lists every viewable title, untitled windows as "",
// e.g. `no window titled "X" appeared; visible: "" "Модуль обновления"`.
unsigned long XClient::WaitFor(const std::string& title, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (auto w = Find(title)) return *w;
    if (Clock::now() >= deadline) {
      std::string seen;
      for (const std::string& t : Titles()) seen += " \"" + t + "\"";
      throw std::runtime_error("no window titled \"" + title + "\" appeared; visible:" + seen);
    }
    std::this_thread::sleep_for(50ms);
  }
}

// Returns true at once if no such window exists, including one that never appeared.
bool XClient::WaitGone(const std::string& title, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Find(title)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Width and height exclude the border; the corner comes from translating the window's (0,0) into
// root coordinates. Because X errors are ignored, a vanished window shows up as a zero return and
// is turned into an exception here.
Rect XClient::Geometry(unsigned long window) {
  Display* d = Dpy(display_);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(d, window, &attributes)) throw std::runtime_error("no such window");
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return {x, y, attributes.width, attributes.height};
}

Rect XClient::Screen() {
  Display* d = Dpy(display_);
  return {0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

// Asks for up to 1<<20 values, which is enough for several large icons in one property.
std::vector<std::pair<int, int>> XClient::IconSizes(unsigned long window) {
  Display* d = Dpy(display_);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<std::pair<int, int>> sizes;
  if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 20, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) != Success ||
      !data)
    return sizes;
  // Format-32 data arrives as longs: width, height, then width * height pixels, repeated.
  const long* values = reinterpret_cast<const long*>(data);
  // Each step skips one icon's header and pixels: a single 16x16 icon gives count 258, i goes from
  // 0 to 258 and the loop ends with {{16,16}}.
  for (unsigned long i = 0; i + 2 <= count;) {
    const long width = values[i], height = values[i + 1];
    sizes.emplace_back(static_cast<int>(width), static_cast<int>(height));
    i += 2 + static_cast<unsigned long>(width * height);
  }
  XFree(data);
  return sizes;
}

// Returns nothing unless both minimum and maximum sizes are set, so a window without a fixed size
// cannot pass for one.
std::optional<SizeLimits> XClient::SizeHints(unsigned long window) {
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(Dpy(display_), window, &hints, &supplied)) return std::nullopt;
  if ((hints.flags & PMinSize) == 0 || (hints.flags & PMaxSize) == 0) return std::nullopt;
  return SizeLimits{hints.min_width, hints.min_height, hints.max_width, hints.max_height};
}

// This is the close request a window manager would send; the owning client receives it whatever
// its event mask.
void XClient::RequestClose(unsigned long window) {
  Display* d = Dpy(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &event);
  // Flushed now, because no later call on this connection may come soon enough to send it.
  XFlush(d);
}

// xdotool's output is discarded; args must not be empty, since the error message names its first
// element.
void Xdotool(const std::string& display, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  const int status = WaitStatus(Spawn(argv, display, true));
  if (status != 0) throw std::runtime_error("xdotool " + args.front() + " failed");
}

// Offsets are relative to the window's top-left corner: a window at (500,400) clicked at (108,44)
// moves the pointer to (608,444).
void ClickAt(const std::string& display, XClient& x, unsigned long window, int left, int top) {
  const Rect r = x.Geometry(window);
  // No "--sync": it waits for the pointer to move, forever when it is already there.
  Xdotool(display,
          {"mousemove", std::to_string(r.x + left), std::to_string(r.y + top), "click", "1"});
}

// Focus and keys are two separate xdotool runs; keys follow each other 30 ms apart.
void PressKeys(const std::string& display, unsigned long window,
               const std::vector<std::string>& keys) {
  Xdotool(display, {"windowfocus", std::to_string(window)});
  std::vector<std::string> args{"key", "--delay", "30"};
  args.insert(args.end(), keys.begin(), keys.end());
  Xdotool(display, args);
}

// The child's output is not silenced, so it appears in the test log.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& display,
                           const std::string& workingDir)
    : pid_(Spawn(argv, display, false, workingDir)) {}

// A child whose exit WaitExit never saw is killed and reaped, so it neither outlives the test nor
// stays a zombie.
ChildProcess::~ChildProcess() {
  if (!status_) {
    kill(pid_, SIGKILL);
    WaitStatus(pid_);
  }
}

// Polls every 50 ms without blocking. Once an exit is seen, the status is cached and returned by
// later calls without another waitpid; on timeout the result is empty and the child keeps running.
std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!status_) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(50ms);
  }
  return status_;
}

// ImageMagick's import captures the whole root window; missing parent folders are created first.
void Screenshot(const std::string& display, const std::string& pngPath) {
  std::filesystem::create_directories(std::filesystem::path(pngPath).parent_path());
  if (WaitStatus(Spawn({"import", "-window", "root", pngPath}, display, true)) != 0)
    throw std::runtime_error("screenshot failed");
}

// Both images are cropped to WIDTHxHEIGHT+X+Y, e.g. "353x23+508+488". The AE metric prints the
// count of differing pixels on stderr, which 2>&1 brings into the pipe.
double DifferentPixels(const std::string& a, const std::string& b, const Rect& region) {
  const std::string crop = std::to_string(region.width) + "x" + std::to_string(region.height) +
                           "+" + std::to_string(region.x) + "+" + std::to_string(region.y);
  const std::string command =
      "compare -metric AE -extract " + crop + " '" + a + "' '" + b + "' null: 2>&1";
  std::unique_ptr<FILE, decltype(&::pclose)> pipe(::popen(command.c_str(), "r"), &::pclose);
  if (!pipe) throw std::runtime_error("cannot run compare");
  char buffer[128] = {};
  // Only the printed number is parsed; the exit status is not checked, since compare exits
  // non-zero whenever the images differ.
  const size_t got = std::fread(buffer, 1, sizeof buffer - 1, pipe.get());
  return std::stod(std::string(buffer, got));
}

}  // namespace lumen::gui
