// The parts of THttpClient every backend shares: the three ways to take a body, and the rule of
// one transfer at a time per client.
#include "platform/http_client.h"

#include "platform/stream.h"

namespace lumen {

std::string THttpClient::Get(const std::string& url) {
  std::string body;
  Run(url, [&](const char* data, size_t size) { body.append(data, size); });
  return body;
}

void THttpClient::Get(const std::string& url, TStream& destination) {
  Run(url, [&](const char* data, size_t size) {
    destination.WriteBuffer(data, static_cast<int64_t>(size));
  });
}

void THttpClient::Get(const std::string& url, const TBodySink& sink) {
  Run(url, sink);
}

void THttpClient::Run(const std::string& url,
                      const std::function<void(const char*, size_t)>& sink) {
  // A handler that starts another request would otherwise reenter the backend's session while
  // it is in the middle of a transfer.
  if (busy_) throw EHttpError("The HTTP client is already transferring", 0);
  struct TBusyScope {
    bool& busy;
    ~TBusyScope() { busy = false; }
  } scope{busy_};
  busy_ = true;
  // An Abort meant for an earlier transfer must not stop this one.
  abortRequested_ = false;
  Perform(url, sink);
}

// The window settles its status line on the end event, before any warning about the failure is
// shown, so it comes first however the transfer ended.
void THttpClient::EndWork(bool began, std::exception_ptr& failure) {
  if (!began) return;
  try {
    if (OnWorkEnd) OnWorkEnd(this, TWorkMode::wmRead);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
}

}  // namespace lumen
