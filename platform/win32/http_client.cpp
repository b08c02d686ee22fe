// THttpClient over WinHTTP in its asynchronous mode: WinHTTP's own threads move the bytes and
// report each finished step, while the calling thread waits for those reports in short slices,
// runs every event and every write to the destination itself, and judges the limits by its own
// clock. The synchronous calls would block the calling thread for as long as the server keeps
// quiet, and a request whose receive timeout runs out cannot be resumed, so they could neither
// give the window its turns during a stall nor stop on Abort.
#include "platform/http_client.h"

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cwctype>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/http_pacing.h"
#include "platform/win32/wide_path.h"

namespace lumen {

namespace {

using http::ClampToInt32;
using http::kMaxHeaderBytes;
using http::LeastBytesPerWindow;
using http::TClock;
using http::TRateWatch;

// How often a quiet transfer hands the window a turn (a waiting notice, or the unchanged total).
constexpr std::chrono::milliseconds kTurnInterval{1000};
// How long the calling thread sleeps at most between two looks at the transfer: it bounds how
// late an Abort from another thread or a limit is noticed.
constexpr std::chrono::milliseconds kSlice{50};
// The body arrives in pieces of at most this size.
constexpr DWORD kPieceBytes = 64 * 1024;
// A receive may bring the first bytes of the body along with the end of the headers.
constexpr int64_t kMaxHeadWireBytes = kMaxHeaderBytes + kPieceBytes;

// The program's 8-bit texts (the URL, the request headers, messages) are ANSI, as everywhere in
// its Windows code.
std::wstring Widen(const std::string& text) {
  return win32::ToWide(AnsiToWide(text));
}

std::string Narrow(const std::wstring& wide) {
  return WideToAnsi(win32::FromWide(wide));
}

// WinHTTP's own codes have their texts in its module, which not every system carries; the ones a
// transfer meets are named here, the rest left to the system's table.
std::string ErrorText(DWORD code) {
  struct TName {
    DWORD code;
    const char* text;
  };
  static constexpr TName kNames[] = {
      {ERROR_WINHTTP_CANNOT_CONNECT, "Could not connect to the server"},
      {ERROR_WINHTTP_CONNECTION_ERROR, "The connection to the server was reset or ended"},
      {ERROR_WINHTTP_TIMEOUT, "The server did not answer in time"},
      {ERROR_WINHTTP_NAME_NOT_RESOLVED, "The server's name could not be resolved"},
      {ERROR_WINHTTP_INVALID_URL, "Not a valid URL"},
      {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "Not an http or https URL"},
      {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "The server's reply is not valid HTTP"},
      {ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, "The reply's headers are too long"},
      {ERROR_WINHTTP_SECURE_FAILURE, "The server's certificate was not accepted"},
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "The secure connection could not be made"},
      {ERROR_WINHTTP_OPERATION_CANCELLED, "The request was cancelled"},
  };
  const std::string number = " (WinHTTP error " + std::to_string(code) + ")";
  for (const TName& name : kNames) {
    if (name.code == code) return name.text + number;
  }
  return SystemErrorText(static_cast<int>(code)) + number;
}

[[noreturn]] void ThrowLastError(const char* what) {
  const DWORD code = GetLastError();
  throw EHttpError(std::string(what) + ": " + ErrorText(code), 0);
}

struct TInternetCloser {
  void operator()(HINTERNET handle) const noexcept { WinHttpCloseHandle(handle); }
};
using TInternet = std::unique_ptr<void, TInternetCloser>;

struct TEventCloser {
  void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
using TEvent = std::unique_ptr<void, TEventCloser>;

// A finished asynchronous step, as WinHTTP's thread reported it.
struct TCompletion {
  enum Kind { Sent, Headers, Available, Read, Failed } kind;
  DWORD value = 0;  // bytes available or read, or the error code
};

// What WinHTTP's threads report about one request, handed to the calling thread under a lock.
// WinHTTP may report until it says the request handle is gone, which can be long after the
// transfer was given up (a receive in flight is not cut short by closing the handle), so the
// signal is shared: the transfer holds it, and WinHTTP holds it until that last report. The
// body buffer lives here for the same reason: a read in flight writes into it.
class TSignal {
 public:
  TSignal() : wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)), buffer(kPieceBytes) {
    if (!wake_) ThrowLastError("The HTTP client could not create an event");
  }

  // Runs on WinHTTP's threads.
  void Note(DWORD status, void* info, DWORD length) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      switch (status) {
        case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
          connected_ = true;
          break;
        case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED: {
          const DWORD bytes = *static_cast<DWORD*>(info);
          wireBytes_ += bytes;
          // A receive that returns nothing is the server closing the connection.
          if (bytes == 0) closedByServer_ = true;
          break;
        }
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
          completion_ = TCompletion{TCompletion::Sent};
          break;
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
          completion_ = TCompletion{TCompletion::Headers};
          break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
          completion_ = TCompletion{TCompletion::Available, *static_cast<DWORD*>(info)};
          break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
          completion_ = TCompletion{TCompletion::Read, length};
          break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
          completion_ =
              TCompletion{TCompletion::Failed, static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError};
          break;
        default:
          return;
      }
    }
    SetEvent(wake_.get());
  }
  std::optional<TCompletion> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<TCompletion> taken = completion_;
    completion_.reset();
    return taken;
  }
  bool Connected() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
  }
  // Bytes that came off the connection so far, headers and framing included.
  int64_t WireBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wireBytes_;
  }
  bool ClosedByServer() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closedByServer_;
  }
  void Wait(std::chrono::milliseconds slice) {
    WaitForSingleObject(wake_.get(), static_cast<DWORD>(std::max<int64_t>(slice.count(), 1)));
  }

 private:
  std::mutex mutex_;
  TEvent wake_;
  std::optional<TCompletion> completion_;
  bool connected_ = false;
  bool closedByServer_ = false;
  int64_t wireBytes_ = 0;

 public:
  std::vector<char> buffer;
};

// WinHTTP's share of a request's signal, released by its last report.
using TSignalShare = std::shared_ptr<TSignal>;

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  // Reports that come before the request is bound to its signal (its creation) carry no context.
  if (context == 0) return;
  auto* share = reinterpret_cast<TSignalShare*>(context);
  (*share)->Note(status, info, length);
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) delete share;
}

// A header of the reply as text; empty when the reply has none.
std::wstring QueryHeader(HINTERNET request, DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

bool IsChunked(HINTERNET request) {
  std::wstring encoding = QueryHeader(request, WINHTTP_QUERY_TRANSFER_ENCODING);
  std::transform(encoding.begin(), encoding.end(), encoding.begin(), towlower);
  return encoding.find(L"chunked") != std::wstring::npos;
}

// The announced body length, or -1 without one. A length past the 64-bit range counts as the
// largest one, which any size limit refuses.
int64_t AnnouncedLength(HINTERNET request) {
  const std::wstring text = QueryHeader(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (text.empty()) return -1;
  int64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return -1;
    const int digit = c - L'0';
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
      return std::numeric_limits<int64_t>::max();
    }
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// The session: one per client, so that the cookies a server sets are sent again on the client's
// later requests and on no other client's.
struct THttpClient::TImpl {
  TInternet session;
};

// One request, run from the calling thread. Every failure is raised as an exception from Run;
// the request handle is closed on every way out.
class THttpClient::TTransfer {
 public:
  TTransfer(THttpClient& client, const std::function<void(const char*, size_t)>& sink)
      : client_(client),
        sink_(sink),
        maxBody_(std::max<int64_t>(client.MaxBodyBytes, 0)),
        leastPerWindow_(LeastBytesPerWindow(client.MinimumRate, client.StallTimeout)),
        start_(TClock::now()),
        lastTurn_(start_),
        rate_(start_, client.StallTimeout),
        signal_(std::make_shared<TSignal>()) {}

  ~TTransfer() { Close(); }

  TTransfer(const TTransfer&) = delete;
  TTransfer& operator=(const TTransfer&) = delete;

  // Runs the request and raises whatever ended it badly. The end event comes first whenever the
  // begin event came, so the window's status line is settled before any warning is shown.
  void Run(HINTERNET session, const std::string& url) {
    std::exception_ptr failure;
    try {
      Open(session, url);
      Receive();
    } catch (...) {
      failure = std::current_exception();
    }
    // The transfer stops before the end event, so nothing of it is still moving afterwards.
    Close();
    client_.EndWork(began_, failure);
    if (failure) std::rethrow_exception(failure);
  }

 private:
  // Closing cancels the step in flight; WinHTTP's share of the signal outlives it as long as
  // WinHTTP needs it, so nothing here waits for WinHTTP.
  void Close() {
    request_.reset();
    connection_.reset();
  }

  void Open(HINTERNET session, const std::string& url) {
    // With no way to hand WinHTTP a file of authorities, a chain checked against the system's
    // store would trust what the caller did not ask for; so the request is refused instead.
    if (!client_.CaFile.empty()) {
      throw EHttpError(
          "A file of certificate authorities is not supported on Windows; the system's "
          "certificate store is used when CaFile is empty",
          0);
    }
    std::wstring wideUrl = Widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wideUrl.c_str(), static_cast<DWORD>(wideUrl.size()), 0, &parts)) {
      ThrowLastError(("Not an http or https URL: " + url).c_str());
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
      throw EHttpError("Not an http or https URL: " + url, 0);
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target;
    if (parts.lpszUrlPath != nullptr) target.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";

    const std::wstring agent = Widen(client_.UserAgent);
    WinHttpSetOption(session, WINHTTP_OPTION_USER_AGENT, const_cast<wchar_t*>(agent.c_str()),
                     static_cast<DWORD>(agent.size()));
    connection_.reset(WinHttpConnect(session, host.c_str(), parts.nPort, 0));
    if (!connection_) ThrowLastError("The HTTP client could not address the server");
    request_.reset(
        WinHttpOpenRequest(connection_.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES,
                           parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!request_) ThrowLastError("The HTTP client could not create a request");

    // A redirect is the caller's to judge, never followed on its own.
    DWORD features = WINHTTP_DISABLE_REDIRECTS;
    if (!WinHttpSetOption(request_.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features,
                          sizeof(features))) {
      ThrowLastError("The HTTP client could not turn redirects off");
    }
    // WinHTTP's own clock guards resolving and connecting. Sending and receiving are judged
    // here, by the deadline and the rate, so WinHTTP's receive timeout (30 s by default) must
    // not come first: it is set just past the longest quiet spell the rate lets through. It
    // still matters after a transfer is given up, since only it ends a receive left in flight.
    const auto milliseconds = [](int64_t value) {
      return static_cast<int>(std::clamp<int64_t>(value, 1, std::numeric_limits<int>::max()));
    };
    const int connectMs = milliseconds(client_.ConnectTimeout.count());
    const int quietMs =
        client_.StallTimeout.count() > 0
            ? milliseconds(std::chrono::milliseconds(client_.StallTimeout).count() + 5000)
            : 0;
    if (!WinHttpSetTimeouts(request_.get(), connectMs, connectMs, quietMs, quietMs)) {
      ThrowLastError("The HTTP client could not set its timeouts");
    }
    // Only some versions know this option; the headers' length is checked again once they are
    // in.
    DWORD headerCap = static_cast<DWORD>(kMaxHeaderBytes);
    WinHttpSetOption(request_.get(), WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &headerCap,
                     sizeof(headerCap));

    const std::wstring headers =
        Widen("Accept: " + client_.Accept + "\r\nUser-Agent: " + client_.UserAgent + "\r\n");
    if (!WinHttpAddRequestHeaders(request_.get(), headers.c_str(),
                                  static_cast<DWORD>(headers.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      ThrowLastError("The HTTP client could not set the request headers");
    }
    // WinHTTP's share is bound to the request before any report can need it, and handed over
    // only once the callback that releases it is in place.
    auto share = std::make_unique<TSignalShare>(signal_);
    auto context = reinterpret_cast<DWORD_PTR>(share.get());
    if (!WinHttpSetOption(request_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context,
                          sizeof(context))) {
      ThrowLastError("The HTTP client could not follow the request");
    }
    if (WinHttpSetStatusCallback(request_.get(), &OnStatus, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      ThrowLastError("The HTTP client could not follow the request");
    }
    static_cast<void>(share.release());
    if (!WinHttpSendRequest(request_.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, context)) {
      ThrowLastError("The HTTP client could not send the request");
    }
    Await(TCompletion::Sent);
    if (!WinHttpReceiveResponse(request_.get(), nullptr)) {
      ThrowLastError("The HTTP client could not wait for the reply");
    }
    Await(TCompletion::Headers);
  }

  void Receive() {
    HINTERNET request = request_.get();
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      ThrowLastError("No valid HTTP reply");
    }
    // The length in bytes of the headers as WinHTTP keeps them, two bytes a character.
    size = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    headerBytes_ = size / sizeof(wchar_t);
    if (headerBytes_ > kMaxHeaderBytes) {
      throw EHttpError(
          "The reply's headers are longer than " + std::to_string(kMaxHeaderBytes) + " bytes", 0);
    }
    if (status < 200 || status > 299) {
      // The body of a refused reply is never wanted.
      const std::string line = Narrow(QueryHeader(request, WINHTTP_QUERY_VERSION)) + " " +
                               std::to_string(status) + " " +
                               Narrow(QueryHeader(request, WINHTTP_QUERY_STATUS_TEXT));
      throw EHttpError(line, static_cast<int>(status));
    }
    // A chunked body carries its own framing; a length beside it means nothing.
    const bool chunked = IsChunked(request);
    const int64_t announced = chunked ? -1 : AnnouncedLength(request);
    if (announced > maxBody_) {
      throw EHttpError("The reply announces " + std::to_string(announced) +
                           " bytes, more than the " + std::to_string(maxBody_) + " allowed",
                       0);
    }
    began_ = true;
    if (client_.OnWorkBegin) {
      client_.OnWorkBegin(&client_, TWorkMode::wmRead,
                          ClampToInt32(std::max<int64_t>(announced, 0)));
    }
    CheckAbort();

    for (;;) {
      // Waiting for what is there rather than for a full buffer: a read waits until it is
      // filled, which a trickling or stalled body never does.
      if (!WinHttpQueryDataAvailable(request, nullptr)) {
        ThrowLastError("The reply could not be read");
      }
      const DWORD available = Await(TCompletion::Available).value;
      if (available == 0) break;
      // One byte more than the limit leaves room for, so a longer body shows itself at the
      // first byte beyond it without ever being read further.
      const int64_t room = maxBody_ - received_;
      const DWORD want =
          std::min({available, kPieceBytes,
                    room < kPieceBytes ? static_cast<DWORD>(room + 1) : kPieceBytes});
      if (!WinHttpReadData(request, signal_->buffer.data(), want, nullptr)) {
        ThrowLastError("The reply could not be read");
      }
      const DWORD got = Await(TCompletion::Read).value;
      if (got == 0) break;
      const int64_t kept = std::min<int64_t>(got, room);
      if (kept > 0) {
        sink_(signal_->buffer.data(), static_cast<size_t>(kept));
        received_ += kept;
        Work();
      }
      if (kept < static_cast<int64_t>(got)) {
        throw EHttpError(
            "The reply is longer than the " + std::to_string(maxBody_) + " bytes allowed", 0);
      }
    }
    // WinHTTP ends a body whose connection closes early as if it were whole: one with a length
    // falls short of it, a chunked one meets the end of the connection before its last chunk
    // (a whole chunked body ends at its last chunk, so its reader never meets the close).
    if (announced >= 0 && received_ < announced) {
      throw EHttpError("The reply ended after " + std::to_string(received_) + " of the " +
                           std::to_string(announced) + " bytes it announced",
                       0);
    }
    if (chunked && signal_->ClosedByServer()) {
      throw EHttpError("The reply's chunked body broke off after " + std::to_string(received_) +
                           " bytes, before its last chunk",
                       0);
    }
  }

  // Waits until the step in flight finishes, giving the window its turns and judging the limits
  // meanwhile; raises when the step failed or a limit ends the transfer.
  TCompletion Await(TCompletion::Kind expected) {
    for (;;) {
      if (std::optional<TCompletion> done = signal_->Take()) {
        if (done->kind == TCompletion::Failed) {
          CheckAbort();
          throw EHttpError(ErrorText(done->value), 0);
        }
        if (done->kind == expected) return *done;
      }
      CheckAbort();
      const TClock::time_point now = TClock::now();
      const int64_t wire = signal_->WireBytes();
      if (expected <= TCompletion::Headers && wire > kMaxHeadWireBytes) {
        throw EHttpError(
            "The reply's headers are longer than " + std::to_string(kMaxHeaderBytes) + " bytes", 0);
      }
      if (!signal_->Connected() && now - start_ >= client_.ConnectTimeout) {
        throw EHttpError("No connection to the server within " +
                             std::to_string(client_.ConnectTimeout.count()) + " ms",
                         0);
      }
      if (client_.Deadline.count() > 0 && now - start_ >= client_.Deadline) {
        throw EHttpError(
            "The request did not finish within " + std::to_string(client_.Deadline.count()) + " ms",
            0);
      }
      if (rate_.TooSlow(now, std::max(wire, headerBytes_ + received_), leastPerWindow_)) {
        throw EHttpError("The transfer moved fewer than " + std::to_string(leastPerWindow_) +
                             " bytes in " + std::to_string(client_.StallTimeout.count()) + " s",
                         0);
      }
      if (now - lastTurn_ >= kTurnInterval) {
        if (began_) {
          Work();
        } else {
          lastTurn_ = now;
          if (client_.OnWaiting) client_.OnWaiting(&client_);
          CheckAbort();
        }
        continue;
      }
      signal_->Wait(std::min(kSlice, std::chrono::duration_cast<std::chrono::milliseconds>(
                                         kTurnInterval - (now - lastTurn_))));
    }
  }

  void Work() {
    lastTurn_ = TClock::now();
    if (client_.OnWork) client_.OnWork(&client_, TWorkMode::wmRead, ClampToInt32(received_));
    CheckAbort();
  }

  void CheckAbort() const {
    if (client_.abortRequested_) throw EHttpAborted();
  }

  THttpClient& client_;
  const std::function<void(const char*, size_t)>& sink_;
  const int64_t maxBody_;
  const int64_t leastPerWindow_;
  const TClock::time_point start_;
  TClock::time_point lastTurn_;
  TRateWatch rate_;
  int64_t received_ = 0;
  int64_t headerBytes_ = 0;
  bool began_ = false;
  std::shared_ptr<TSignal> signal_;
  // Declared after the signal: the request goes first, then the connection it was made on.
  TInternet connection_;
  TInternet request_;
};

THttpClient::THttpClient(TComponent* owner) : TComponent(owner), impl_(std::make_unique<TImpl>()) {
  // No proxy: the update server is reached directly, whatever the machine's settings say.
  impl_->session.reset(WinHttpOpen(Widen(UserAgent).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                   WINHTTP_FLAG_ASYNC));
  if (!impl_->session) ThrowLastError("The HTTP library could not create a session");
}

THttpClient::~THttpClient() = default;

void THttpClient::Perform(const std::string& url,
                          const std::function<void(const char*, size_t)>& sink) {
  TTransfer transfer(*this, sink);
  transfer.Run(impl_->session.get(), url);
}

}  // namespace lumen
