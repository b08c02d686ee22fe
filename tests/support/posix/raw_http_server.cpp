// Scripted-bytes HTTP server for fault tests. One connection at a time, on one thread: the
// faults it plays (a stalled body, a held body) would only be muddied by concurrency.
#include "tests/support/posix/raw_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace lumen::test {

namespace {

// Owns one descriptor and closes it on destruction. Move assignment swaps, so the descriptor held
// before is closed when the moved-from object dies.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int Get() const { return fd_; }

 private:
  int fd_;
};

std::string Head(int status, const std::string& headers) {
  // Status codes other than 200 and 404 get a generic reason phrase. Every head ends with
  // Connection: close, so the client never waits to reuse the connection.
  const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Status";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + headers +
         "Connection: close\r\n\r\n";
}

// Sends everything it can; a client that went away is not the server's failure.
bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. A send interrupted by a signal is
    // retried; a zero or failed send ends with false.
    const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// "GET /path HTTP/1.1": the path.
std::string RequestTarget(const std::string& request) {
  // For GET /a?b HTTP/1.1 the target is /a?b, query included. Without a first space the result is
  // empty; without a second space it runs to the end.
  const size_t start = request.find(' ');
  if (start == std::string::npos) return "";
  const size_t end = request.find(' ', start + 1);
  return request.substr(start + 1, end == std::string::npos ? end : end - start - 1);
}

}  // namespace

TRawReply TRawReply::Complete(std::string body, int status) {
  TRawReply reply;
  reply.head = Head(status, "Content-Length: " + std::to_string(body.size()) + "\r\n");
  reply.body = std::move(body);
  return reply;
}

// announced may exceed body.size(); end then decides what the client sees after the last sent
// byte.
TRawReply TRawReply::Short(std::string body, size_t announced, TRawEnd end) {
  TRawReply reply;
  reply.head = Head(200, "Content-Length: " + std::to_string(announced) + "\r\n");
  reply.body = std::move(body);
  reply.end = end;
  return reply;
}

// Builds the whole encoded stream up front. For body abcde and chunk 2, that is 2, ab, 2, cd, 1,
// e, each followed by CRLF, then the 0 terminator. A cutAt other than npos truncates these encoded
// bytes, so the terminator is never sent.
TRawReply TRawReply::Chunked(const std::string& body, size_t chunk, size_t cutAt) {
  TRawReply reply;
  reply.head = Head(200, "Transfer-Encoding: chunked\r\n");
  for (size_t at = 0; at < body.size(); at += chunk) {
    const size_t n = std::min(chunk, body.size() - at);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    reply.body += size;
    reply.body.append(body, at, n);
    reply.body += "\r\n";
  }
  if (cutAt == std::string::npos) {
    reply.body += "0\r\n\r\n";
  } else {
    reply.body.resize(std::min(cutAt, reply.body.size()));
  }
  return reply;
}

// The headers are sent as given, with no length, and SendForEver repeats the pattern as the body.
TRawReply TRawReply::Endless(std::string pattern, const std::string& headers) {
  TRawReply reply;
  reply.head = Head(200, headers);
  reply.body = std::move(pattern);
  reply.endless = true;
  return reply;
}

struct TRawHttpServer::TImpl {
  Fd listener;
  // Every poll watches wake[0]. The byte written there is never read, so after shutdown every
  // later poll returns at once.
  int wake[2] = {-1, -1};  // written to on shutdown, so poll returns
  int port = 0;
  std::string address;
  // True only when the caller asked for a specific port; only then does AwaitClientClose run.
  bool fixedPort = false;
  std::thread thread;

  mutable std::mutex mutex;
  std::condition_variable changed;
  TRawReply reply;
  std::map<std::string, TRawReply> replyByPath;
  std::map<std::string, size_t> requestsByPath;
  bool stopping = false;
  // Neither flag is reset, so after Release a later held reply continues without waiting.
  bool released = false;
  bool held = false;
  size_t requests = 0;
  size_t generation = 0;  // counts Serve calls; a new reply ends a stalled connection

  // Waits for the fd to become readable; false on shutdown.
  bool WaitReadable(int fd) const {
    // Waits without a timeout. Returns false whenever the wake pipe is readable, even if fd is
    // readable too, so shutdown wins over pending data.
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
      if (errno != EINTR) return false;
    }
    return (fds[1].revents & POLLIN) == 0;
  }

  void Loop() {
    for (;;) {
      if (!WaitReadable(listener.Get())) return;
      // Each connection is answered to the end before the next accept, and client closes at the
      // end of each pass.
      Fd client(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      // A failed accept just leads to waiting for the next connection.
      if (client.Get() < 0) continue;
      Answer(client);
    }
  }

  // Waits the reply's pause (if any); false when the server is shutting down.
  bool Pause(const TRawReply& script) {
    std::unique_lock lock(mutex);
    // wait_for returns the predicate's value, which is true when stopping; Pause turns that into
    // false. A plain timeout gives true.
    return !changed.wait_for(lock, script.pause, [this] { return stopping; });
  }

  // Body bytes [from, to), paced when the reply asks for it; false when the client went away or
  // the server is shutting down.
  bool SendBody(int fd, const TRawReply& script, size_t from, size_t to) {
    // A piece of 0 sends the whole range at once. Otherwise pauses fall between pieces, never
    // before the first: from 0 to 10 with piece 4, it sends 4, pauses, sends 4, pauses, sends 2.
    const size_t piece = script.piece == 0 ? to - from : script.piece;
    for (size_t at = from; at < to; at += piece) {
      if (at != from && script.pause.count() > 0 && !Pause(script)) return false;
      if (!SendAll(fd, script.body.data() + at, std::min(piece, to - at))) return false;
    }
    return true;
  }

  // An endless reply ends when the client stops reading and goes away, at shutdown, or at the
  // reply's safety cut-off.
  void SendForEver(int fd, const TRawReply& script) {
    // sent starts at one pattern length because Answer already sent the first copy. Each round
    // pauses, then sends another copy, until endlessCutoff, a failed send or shutdown. An empty
    // pattern ends at once.
    for (size_t sent = script.body.size(); sent < script.endlessCutoff && !script.body.empty();
         sent += script.body.size()) {
      if (!Pause(script) || !SendBody(fd, script, 0, script.body.size())) return;
    }
  }

  // On a fixed address the side that closes first keeps the address in TIME_WAIT for a minute,
  // and other tests' servers cannot bind it meanwhile: let the client close first when it will
  // (it does after a complete reply), for a bounded time.
  void AwaitClientClose(int fd) const {
    char sink[4096];
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      // Each wait is bounded to 5 seconds, so a silent client that never closes delays the server
      // by at most that much.
      const int ready = ::poll(fds, 2, 5000);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || (fds[1].revents & POLLIN) != 0) return;
      // EOF or an error means the client has closed, which is what this waits for. Any data the
      // client sends meanwhile is discarded.
      if (::recv(fd, sink, sizeof sink, 0) <= 0) return;
    }
  }

  void Answer(Fd& client) {
    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the headers; any request body is left unread.
    while (request.find("\r\n\r\n") == std::string::npos) {
      if (!WaitReadable(client.Get())) return;
      const ssize_t got = ::recv(client.Get(), buffer, sizeof buffer, 0);
      if (got <= 0) return;
      request.append(buffer, static_cast<size_t>(got));
    }
    TRawReply script;
    size_t served = 0;
    {
      std::lock_guard lock(mutex);
      ++requests;
      const std::string path = RequestTarget(request);
      ++requestsByPath[path];
      const auto own = replyByPath.find(path);
      // A reply served for this exact path takes precedence over the default reply.
      script = own != replyByPath.end() ? own->second : reply;
      // Records the generation when the reply was picked, so a Stall end can tell whether Serve
      // has been called since.
      served = generation;
    }
    // A holdAt of npos sends the whole body before any hold; a holdAt past the end holds after the
    // last byte.
    const size_t first = std::min(script.holdAt, script.body.size());
    if (!SendAll(client.Get(), script.head.data(), script.head.size()) ||
        !SendBody(client.Get(), script, 0, first)) {
      return;
    }
    if (script.holdAt != std::string::npos) {
      std::unique_lock lock(mutex);
      // Lets WaitUntilHeld return, then keeps the connection open until Release or shutdown.
      held = true;
      changed.notify_all();
      changed.wait(lock, [this] { return released || stopping; });
      if (stopping) return;
    }
    if (!SendBody(client.Get(), script, first, script.body.size())) return;
    if (script.endless) return SendForEver(client.Get(), script);
    switch (script.end) {
      case TRawEnd::Close:
        if (fixedPort) AwaitClientClose(client.Get());
        break;
      case TRawEnd::Reset: {
        // Linger on with a zero timeout makes the close in Fd's destructor reset the connection
        // instead of ending it normally.
        const linger abortive{1, 0};
        ::setsockopt(client.Get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        break;
      }
      case TRawEnd::Stall: {
        std::unique_lock lock(mutex);
        // Keeps the connection silent until any Serve call or shutdown.
        changed.wait(lock, [&] { return stopping || generation != served; });
        break;
      }
    }
  }
};

TRawHttpServer::TRawHttpServer(TRawReply reply, int port, const std::string& address)
    : impl_(std::make_unique<TImpl>()) {
  TImpl& impl = *impl_;
  impl.reply = std::move(reply);
  impl.listener = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr) != 1) {
    throw std::runtime_error("raw HTTP server: bad address " + address);
  }
  socketAddress.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof socketAddress;
  // SO_REUSEADDR lets a fixed port be bound again while an earlier connection on it sits in
  // TIME_WAIT.
  const int reuse = 1;
  if (impl.listener.Get() < 0 ||
      ::setsockopt(impl.listener.Get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
      ::bind(impl.listener.Get(), reinterpret_cast<sockaddr*>(&socketAddress),
             sizeof socketAddress) != 0 ||
      ::listen(impl.listener.Get(), 16) != 0 ||
      ::getsockname(impl.listener.Get(), reinterpret_cast<sockaddr*>(&socketAddress), &length) !=
          0 ||
      ::pipe2(impl.wake, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("raw HTTP server: ") + std::strerror(errno));
  }
  // With port 0 the system picked the port, and getsockname reported it.
  impl.port = ntohs(socketAddress.sin_port);
  impl.address = address;
  impl.fixedPort = port != 0;
  // Started last, once every field the loop reads is set.
  impl.thread = std::thread([&impl] { impl.Loop(); });
}

TRawHttpServer::~TRawHttpServer() {
  {
    // stopping wakes holds, stalls and pauses through changed, and the wake byte wakes the polls.
    // Both are needed before join can return.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  const char byte = 0;
  [[maybe_unused]] const ssize_t woke = ::write(impl_->wake[1], &byte, 1);
  impl_->thread.join();
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
}

void TRawHttpServer::Serve(TRawReply reply) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->reply = std::move(reply);
    // Bumping generation releases any connection stalled in a Stall end, which waits for it to
    // change.
    ++impl_->generation;
  }
  impl_->changed.notify_all();
}

void TRawHttpServer::Serve(const std::string& path, TRawReply reply) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->replyByPath[path] = std::move(reply);
    ++impl_->generation;
  }
  impl_->changed.notify_all();
}

std::string TRawHttpServer::Host() const {
  return impl_->address + ":" + std::to_string(impl_->port);
}

bool TRawHttpServer::WaitUntilHeld(int seconds) {
  std::unique_lock lock(impl_->mutex);
  // Returns false when no connection reached its hold within the time.
  return impl_->changed.wait_for(lock, std::chrono::seconds(seconds),
                                 [this] { return impl_->held; });
}

void TRawHttpServer::Release() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->released = true;
  }
  impl_->changed.notify_all();
}

size_t TRawHttpServer::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

size_t TRawHttpServer::Requests(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->requestsByPath.find(path);
  // Gives 0 for a path that was never requested.
  return it == impl_->requestsByPath.end() ? 0 : it->second;
}

}  // namespace lumen::test
