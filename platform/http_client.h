// THttpClient: the HTTP GET component the window downloads with (libcurl on Linux, WinHTTP on
// Windows).
//
// Contract:
// - Get returns or stores the whole response body only for a 2xx reply. Any other status, a
//   redirect included (redirects are never followed), raises EHttpError carrying the status; a
//   failure to resolve, connect, send or receive raises EHttpError with status 0; Abort() makes
//   the running transfer raise EHttpAborted. Failures of the destination stream and exceptions
//   thrown by an event handler pass through unchanged, after the end event.
// - Limits, each raising EHttpError with status 0: a reply that announces a body longer than
//   MaxBodyBytes is refused before any body byte is stored and without events; a body that grows
//   past it is refused at the first byte beyond, with exactly MaxBodyBytes bytes stored; reply
//   headers longer than 64 KiB in all are refused. A connection not made within ConnectTimeout,
//   a request not finished within Deadline (when set), and a transfer that moves no byte, or
//   fewer than MinimumRate bytes a second, over the last StallTimeout (headers and body bytes
//   alike, from the start of the request on) fail.
// - https: the server's certificate must chain to a trusted authority (the system's store, or
//   CaFile) and name the host of the URL; otherwise the request raises EHttpError with status 0
//   before any request byte reaches the server. On Windows only the system's store is known: a
//   request made while CaFile is set raises EHttpError with status 0 before it connects.
// - Events run on the calling thread, inside Get: OnWaiting about once a second from the start
//   of the request until the reply's headers are in; for a 2xx reply within MaxBodyBytes one
//   OnWorkBegin with the announced length (0 when none), OnWork with the running total after each
//   piece of the body and again, unchanged, about once a second while the body stalls,
//   and one OnWorkEnd, which also comes when the body transfer breaks off. Counts are clamped
//   to the 32-bit signed range the handlers take.
// - One transfer at a time per client: a Get from inside one of its own events raises
//   EHttpError. Cookies set by a server are kept for later requests of the same client.
// - The client never owns the stream it writes to; it writes at the stream's position and
//   leaves the position after the last byte written.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "platform/component.h"
#include "platform/exceptions.h"

namespace lumen {

class TStream;

enum class TWorkMode { wmRead, wmWrite };

// A request that did not end in a 2xx reply. StatusCode is the reply's status, or 0 when no
// reply arrived (transport failure, abort).
class EHttpError : public Exception {
 public:
  EHttpError(std::string message, int statusCode)
      : Exception(std::move(message)), statusCode_(statusCode) {}
  int StatusCode() const noexcept { return statusCode_; }

 private:
  int statusCode_;
};

// The transfer was stopped by THttpClient::Abort.
class EHttpAborted : public EHttpError {
 public:
  EHttpAborted() : EHttpError("Operation aborted", 0) {}
};

class THttpClient : public TComponent {
 public:
  using TWorkBeginEvent =
      std::function<void(TComponent* ASender, TWorkMode AWorkMode, int32_t AWorkCountMax)>;
  using TWorkEvent =
      std::function<void(TComponent* ASender, TWorkMode AWorkMode, int32_t AWorkCount)>;
  using TWorkEndEvent = std::function<void(TComponent* ASender, TWorkMode AWorkMode)>;
  using TNotifyEvent = std::function<void(TComponent* ASender)>;

  explicit THttpClient(TComponent* owner = nullptr);
  ~THttpClient() override;

  // The response body, byte for byte.
  std::string Get(const std::string& url);
  // Writes the response body into destination at its position.
  void Get(const std::string& url, TStream& destination);
  // Hands the response body to `sink` piece by piece as it arrives; what the sink raises ends
  // the transfer and passes through.
  using TBodySink = std::function<void(const char* bytes, size_t size)>;
  void Get(const std::string& url, const TBodySink& sink);

  // Stops the transfer in progress at its next callback: from an event handler, from something
  // a handler runs (a window's message processing), or from another thread. No effect on a
  // transfer that starts later.
  void Abort() noexcept { abortRequested_ = true; }
  bool Busy() const noexcept { return busy_; }

  TWorkBeginEvent OnWorkBegin;
  TWorkEvent OnWork;
  TWorkEndEvent OnWorkEnd;
  TNotifyEvent OnWaiting;

  // Request settings, the same for every request.
  std::string Accept = "text/html, */*";
  std::string UserAgent = "Mozilla/3.0 (compatible; Lumen Courier Updater)";
  // Limits, the same for every request. A server that does not accept the connection within
  // ConnectTimeout, a request that is not over within Deadline (zero: no deadline), or a
  // transfer slower than MinimumRate bytes a second averaged over the last StallTimeout (a
  // transfer that stalls for StallTimeout included) fails instead of blocking the window for
  // good; a body longer than MaxBodyBytes fails instead of filling the memory.
  std::chrono::milliseconds ConnectTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds Deadline{0};
  std::chrono::seconds StallTimeout{60};
  int64_t MinimumRate = 1024;
  int64_t MaxBodyBytes = std::numeric_limits<int64_t>::max();
  // The certificate authorities an https server's certificate must lead to: empty, the system's
  // store; else a PEM file of them, which then replaces the store (Linux only: Windows refuses
  // the request). Verification of the chain and of the host name is always on.
  std::string CaFile;

 private:
  // One request's state and the backend's session live in the platform's source file.
  class TTransfer;
  struct TImpl;

  void Run(const std::string& url, const std::function<void(const char*, size_t)>& sink);
  // The backend's transfer; Run has checked and marked the client busy.
  void Perform(const std::string& url, const std::function<void(const char*, size_t)>& sink);
  // The end event of a transfer whose body began; a failure of the handler is kept in `failure`
  // unless the transfer already failed, whose failure is the one the caller needs to see.
  void EndWork(bool began, std::exception_ptr& failure);

  std::unique_ptr<TImpl> impl_;
  bool busy_ = false;
  // Atomic so that a watchdog or signal thread may stop a transfer too.
  std::atomic<bool> abortRequested_{false};
};

}  // namespace lumen
