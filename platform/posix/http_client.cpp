// THttpClient over libcurl's easy interface, which runs the transfer and all its callbacks on
// the calling thread, as the window's progress handlers require.
#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/http_pacing.h"

namespace lumen {

namespace {

// libcurl wants one global initialisation before any handle exists and one cleanup at exit.
class TCurlGlobal {
 public:
  TCurlGlobal() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw EHttpError("The HTTP library could not be initialised", 0);
    }
  }
  ~TCurlGlobal() { curl_global_cleanup(); }
};

void EnsureCurlGlobal() {
  static TCurlGlobal global;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

SlistPtr AppendHeader(SlistPtr list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) throw EHttpError("Out of memory building the request", 0);
  list.release();
  return SlistPtr(grown);
}

std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

using http::ClampToInt32;
using http::kMaxHeaderBytes;
using http::LeastBytesPerWindow;
using http::TClock;
using http::TRateWatch;

// How long a transfer may stay quiet before the window is given a turn again. libcurl calls the
// progress callback about once a second while nothing moves, so turns come about that often.
constexpr std::chrono::milliseconds kIdleWorkInterval{500};

struct CurlDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};

}  // namespace

// The session: one easy handle per client keeps its connection and cookies between requests.
struct THttpClient::TImpl {
  std::unique_ptr<CURL, CurlDeleter> curl;
  // The library's own authority file and folder (the system's store), used while CaFile is empty.
  std::string systemCaFile;
  std::string systemCaPath;
};

// State of one request, shared with libcurl's callbacks. A callback must not let an exception
// cross libcurl's C frames, so failures are parked here and rethrown once the call returns.
class THttpClient::TTransfer {
 public:
  TTransfer(THttpClient& client, CURL* curl, const std::function<void(const char*, size_t)>& sink)
      : client_(client),
        curl_(curl),
        sink_(sink),
        maxBody_(std::max<int64_t>(client.MaxBodyBytes, 0)),
        leastPerWindow_(LeastBytesPerWindow(client.MinimumRate, client.StallTimeout)),
        rate_(lastTurn_, client.StallTimeout) {}

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    return static_cast<TTransfer*>(self)->Header(std::string_view(data, size * count));
  }
  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    return static_cast<TTransfer*>(self)->Body(data, size * count);
  }
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<TTransfer*>(self)->Idle();
  }

  // Runs the request and raises whatever ended it badly. The end event comes first whenever the
  // begin event came, so the window's status line is settled before any warning is shown.
  void Run() {
    const CURLcode result = curl_easy_perform(curl_);
    client_.EndWork(began_, failure_);
    if (failure_) std::rethrow_exception(failure_);
    if (client_.abortRequested_) throw EHttpAborted();
    if (rejected_) throw EHttpError(statusLine_, static_cast<int>(status_));
    if (result != CURLE_OK) {
      throw EHttpError(errorText_[0] != '\0' ? errorText_ : curl_easy_strerror(result), 0);
    }
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      throw EHttpError(statusLine_.empty() ? "No valid HTTP reply" : statusLine_,
                       static_cast<int>(status));
    }
  }

  char* ErrorBuffer() { return errorText_; }

 private:
  size_t Header(std::string_view line) {
    headerBytes_ += static_cast<int64_t>(line.size());
    if (headerBytes_ > kMaxHeaderBytes) {
      return Refuse(EHttpError(
          "The reply's headers are longer than " + std::to_string(kMaxHeaderBytes) + " bytes", 0));
    }
    if (line.starts_with("HTTP/")) {
      statusLine_ = std::string(TrimLineEnd(line));
      return line.size();
    }
    if (!TrimLineEnd(line).empty()) return line.size();

    // End of one reply's headers. Interim 1xx replies are followed by the real one.
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status_);
    if (status_ >= 100 && status_ <= 199) return line.size();
    if (status_ < 200 || status_ > 299) {
      // Stop here: the body of a refused reply is never wanted.
      rejected_ = true;
      return 0;
    }
    curl_off_t announced = -1;
    curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > maxBody_) {
      return Refuse(EHttpError("The reply announces " + std::to_string(announced) +
                                   " bytes, more than the " + std::to_string(maxBody_) + " allowed",
                               0));
    }
    began_ = true;
    return Notify(line.size(), [&] {
      if (client_.OnWorkBegin) {
        client_.OnWorkBegin(&client_, TWorkMode::wmRead,
                            ClampToInt32(std::max<int64_t>(announced, 0)));
      }
    });
  }

  // Takes what fits under the size limit and refuses the rest: the sink never holds more than
  // the limit, and the transfer ends at the first byte beyond it.
  size_t Body(const char* data, size_t size) {
    if (client_.abortRequested_) return 0;
    const size_t kept = static_cast<size_t>(std::min<uint64_t>(size, maxBody_ - received_));
    return Notify(size, [&] {
      if (kept > 0) {
        sink_(data, kept);
        received_ += static_cast<int64_t>(kept);
        Work();
      }
      if (kept < size) {
        throw EHttpError(
            "The reply is longer than the " + std::to_string(maxBody_) + " bytes allowed", 0);
      }
    });
  }

  void Work() {
    lastTurn_ = TClock::now();
    if (client_.OnWork) client_.OnWork(&client_, TWorkMode::wmRead, ClampToInt32(received_));
  }

  void Waiting() {
    lastTurn_ = TClock::now();
    if (client_.OnWaiting) client_.OnWaiting(&client_);
  }

  // libcurl calls this often while bytes flow and about once a second even while none arrive,
  // from the start of the request; so the rate is judged here. A server that is slow to answer,
  // or a body that stalls, would otherwise leave the window without a single chance to process
  // its messages (to repaint, or to be closed, which aborts the transfer) until a limit ends the
  // transfer; so a quiet transfer gives the window a turn now and then: a waiting notice before
  // the reply, the unchanged running total once its body has begun.
  int Idle() {
    if (client_.abortRequested_ || failure_) return 1;
    const TClock::time_point now = TClock::now();
    if (rate_.TooSlow(now, headerBytes_ + received_, leastPerWindow_)) {
      Refuse(EHttpError("The transfer moved fewer than " + std::to_string(leastPerWindow_) +
                            " bytes in " + std::to_string(client_.StallTimeout.count()) + " s",
                        0));
      return 1;
    }
    if (now - lastTurn_ < kIdleWorkInterval) return 0;
    return Notify(1, [&] { began_ ? Work() : Waiting(); }) == 0 ? 1 : 0;
  }

  // Ends the transfer with the given failure; the value to hand libcurl.
  size_t Refuse(EHttpError failure) {
    failure_ = std::make_exception_ptr(std::move(failure));
    return 0;
  }

  // Runs a step that may throw or abort; any value but taken makes libcurl stop the transfer.
  template <typename Step>
  size_t Notify(size_t taken, Step step) {
    try {
      step();
    } catch (...) {
      failure_ = std::current_exception();
      return 0;
    }
    return client_.abortRequested_ ? 0 : taken;
  }

  THttpClient& client_;
  CURL* curl_;
  const std::function<void(const char*, size_t)>& sink_;
  std::string statusLine_;
  long status_ = 0;
  bool rejected_ = false;
  bool began_ = false;
  const int64_t maxBody_;
  const int64_t leastPerWindow_;
  int64_t received_ = 0;
  int64_t headerBytes_ = 0;
  TClock::time_point lastTurn_ = TClock::now();
  TRateWatch rate_;
  std::exception_ptr failure_;
  char errorText_[CURL_ERROR_SIZE] = {};
};

THttpClient::THttpClient(TComponent* owner) : TComponent(owner), impl_(std::make_unique<TImpl>()) {
  EnsureCurlGlobal();
  impl_->curl.reset(curl_easy_init());
  if (!impl_->curl) throw EHttpError("The HTTP library could not create a session", 0);
  // Turns the cookie engine on for the session without reading any file.
  if (curl_easy_setopt(impl_->curl.get(), CURLOPT_COOKIEFILE, "") != CURLE_OK) {
    throw EHttpError("The HTTP library could not create a session", 0);
  }
  char* text = nullptr;
  if (curl_easy_getinfo(impl_->curl.get(), CURLINFO_CAINFO, &text) == CURLE_OK && text != nullptr) {
    impl_->systemCaFile = text;
  }
  text = nullptr;
  if (curl_easy_getinfo(impl_->curl.get(), CURLINFO_CAPATH, &text) == CURLE_OK && text != nullptr) {
    impl_->systemCaPath = text;
  }
}

THttpClient::~THttpClient() = default;

void THttpClient::Perform(const std::string& url,
                          const std::function<void(const char*, size_t)>& sink) {
  CURL* curl = impl_->curl.get();
  // Every request sets the same options, so none of one request's settings carries over into the
  // next; those that point into the request's own objects are cleared when it ends, so no option
  // outlives what it points to. (No curl_easy_reset: after a transfer it drops the cookie engine's
  // file list without freeing it.)
  struct TRequestScope {
    CURL* curl;
    ~TRequestScope() {
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
      curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
      curl_easy_setopt(curl, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
    }
  } scope{curl};
  TTransfer transfer(*this, curl, sink);
  SlistPtr headers = AppendHeader(nullptr, "Accept: " + Accept);

  const auto set = [&](CURLoption option, auto value) {
    const CURLcode code = curl_easy_setopt(curl, option, value);
    if (code != CURLE_OK) throw EHttpError(curl_easy_strerror(code), 0);
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_USERAGENT, UserAgent.c_str());
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_PROXY, "");
  set(CURLOPT_NOPROXY, "*");
  set(CURLOPT_NOSIGNAL, 1L);
  // Stated rather than left to the defaults: nothing may turn the checks of an https server off.
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // A file of authorities given stands alone: the system's folder would trust more than asked.
  const auto optional = [](const std::string& text) {
    return text.empty() ? static_cast<const char*>(nullptr) : text.c_str();
  };
  set(CURLOPT_CAINFO, optional(CaFile.empty() ? impl_->systemCaFile : CaFile));
  set(CURLOPT_CAPATH, optional(CaFile.empty() ? impl_->systemCaPath : std::string()));
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeout.count()));
  // Zero leaves the request without a deadline, as libcurl reads it.
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(Deadline.count(), 0)));
  set(CURLOPT_ERRORBUFFER, transfer.ErrorBuffer());
  set(CURLOPT_HEADERFUNCTION, &TTransfer::OnHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  set(CURLOPT_WRITEFUNCTION, &TTransfer::OnBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &TTransfer::OnProgress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));

  transfer.Run();
}

}  // namespace lumen
