// THttpClient against a real server on loopback: what a request carries, which replies count as
// success, the transfer events, and every way a transfer can end badly.
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "tests/support/http_work_log.h"
#include "tests/support/posix/loopback_server.h"

namespace lumen {
namespace {

using test::PatternBody;
using test::TBodyMode;
using test::TLoopbackServer;
using test::TRefusingPort;
using test::TReply;
using test::TWorkLog;

// One GET must reach the server with one Accept header, the fixed User-Agent, no body length and
// no credentials. Index 0 is this call's request, since the server logs nothing else.
TEST(HttpClient, RequestCarriesTheWindowsHeadersOverHttp11) {
  TLoopbackServer server;
  server.ServeText("/a", "x");
  THttpClient client;
  ASSERT_EQ(client.Get(server.Url("/a")), "x");

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].version, "HTTP/1.1");
  EXPECT_EQ(requests[0].Header("Accept"), "text/html, */*");
  EXPECT_EQ(requests[0].HeaderCount("Accept"), 1u);
  EXPECT_EQ(requests[0].Header("User-Agent"), "Mozilla/3.0 (compatible; Lumen Courier Updater)");
  // A GET without a body announces no length at all, not a length of zero.
  EXPECT_EQ(requests[0].HeaderCount("Content-Length"), 0u);
  EXPECT_EQ(requests[0].HeaderCount("Authorization"), 0u);
}

TEST(HttpClient, IgnoresProxySettingsOfTheEnvironment) {
  TLoopbackServer server;
  server.ServeText("/a", "direct");
  // Every proxy variable points at a port that refuses connections, and the no_proxy exceptions
  // are gone. So only a client that connects straight to the server gets the body.
  TRefusingPort deadProxy;
  // A proxy that would be used would refuse the connection.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::setenv(name, deadProxy.Url("").c_str(), 1);
  }
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  THttpClient client;
  std::string body;
  EXPECT_NO_THROW(body = client.Get(server.Url("/a")));
  // The check above is non-fatal, so this line runs whatever happened and later tests in the
  // process see no proxy.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  EXPECT_EQ(body, "direct");
}

// The cookie from the first reply goes back on each later request without its Path attribute. The
// request that received it carried none.
TEST(HttpClient, KeepsCookiesForLaterRequests) {
  TLoopbackServer server;
  server.Serve("/login", {.body = "ok", .headers = {{"Set-Cookie", "session=abc123; Path=/"}}});
  server.ServeText("/next", "ok");
  THttpClient client;
  client.Get(server.Url("/login"));
  client.Get(server.Url("/next"));
  client.Get(server.Url("/next"));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].HeaderCount("Cookie"), 0u);
  EXPECT_EQ(requests[1].Header("Cookie"), "session=abc123");
  EXPECT_EQ(requests[2].Header("Cookie"), "session=abc123");
}

// A body, and the framing the loopback server uses to send it.
struct BodyCase {
  const char* name;
  std::string body;
  TBodyMode mode;
};

// gtest prints a failing parameter through this, so it shows the case's name instead of its bytes.
void PrintTo(const BodyCase& c, std::ostream* os) {
  *os << c.name;
}

class HttpClientBody : public testing::TestWithParam<BodyCase> {};

TEST_P(HttpClientBody, ArrivesByteForByteAsTextAndIntoAStream) {
  const BodyCase& c = GetParam();
  TLoopbackServer server;
  server.Serve("/body", {.body = c.body, .mode = c.mode});
  THttpClient client;
  EXPECT_EQ(client.Get(server.Url("/body")), c.body);

  // Into a stream: written at its position, which ends after the last byte.
  TMemoryStream stream;
  // Four bytes already in the stream prove the client writes at the current position rather than
  // rewinding or truncating.
  stream.WriteBuffer("head", 4);
  client.Get(server.Url("/body"), stream);
  ASSERT_EQ(stream.Size(), static_cast<int64_t>(4 + c.body.size()));
  EXPECT_EQ(stream.Position(), stream.Size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), stream.Size()),
            "head" + c.body);
}

// The cases cover an empty body, zero and high bytes with CR LF, 700000 bytes that come in many
// pieces, and chunked framing without a Content-Length. The lambda names each instance after its
// case.
INSTANTIATE_TEST_SUITE_P(
    Bodies, HttpClientBody,
    testing::Values(BodyCase{"Empty", "", TBodyMode::Complete},
                    BodyCase{"DigestWithNewline", "0123456789abcdef0123456789abcdef\n",
                             TBodyMode::Complete},
                    BodyCase{"BinaryWithZerosAndHighBytes", std::string("\0\x80\xFF\r\n\0", 6),
                             TBodyMode::Complete},
                    BodyCase{"ManyPieces", PatternBody(700000), TBodyMode::Complete},
                    BodyCase{"ChunkedWithoutLength", PatternBody(50000), TBodyMode::Chunked}),
    [](const auto& info) { return std::string(info.param.name); });

// The begin event carries the announced length (300000) when the reply has a Content-Length. For
// chunked replies, whose size is unknown up front, it carries 0.
TEST(HttpClient, EventsFollowTheBodyWithRunningTotals) {
  const std::string body = PatternBody(300000);
  struct Case {
    TBodyMode mode;
    std::string begin;
  } cases[] = {{TBodyMode::Complete, "begin 300000"}, {TBodyMode::Chunked, "begin 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.begin);
    TLoopbackServer server;
    server.Serve("/z", {.body = body, .mode = c.mode});
    THttpClient client;
    TWorkLog log;
    log.Attach(client);
    TMemoryStream stream;
    client.Get(server.Url("/z"), stream);

    // At least one running total between the begin and the end.
    ASSERT_GE(log.events.size(), 3u);
    log.ExpectWholeBody(client, c.begin, 300000);
  }
}

// With no bytes to report, begin and end still come, and no running total comes between them.
TEST(HttpClient, EmptyReplyStillBeginsAndEnds) {
  TLoopbackServer server;
  server.ServeText("/empty", "");
  THttpClient client;
  TWorkLog log;
  log.Attach(client);
  EXPECT_EQ(client.Get(server.Url("/empty")), "");
  EXPECT_EQ(log.events, (std::vector<std::string>{"begin 0", "end"}));
}

// An announced 5000000000 does not fit the handlers' int32_t count, so begin reports INT32_MAX.
// The server then closes after 10 bytes, so Get throws, and only the first event is checked.
TEST(HttpClient, HugeAnnouncedLengthIsClampedToTheHandlersRange) {
  TLoopbackServer server;
  server.Serve(
      "/huge",
      {.body = "0123456789", .mode = TBodyMode::Close, .announcedLength = size_t{5000000000}});
  THttpClient client;
  TWorkLog log;
  log.Attach(client);
  EXPECT_THROW(client.Get(server.Url("/huge")), EHttpError);
  ASSERT_FALSE(log.events.empty());
  EXPECT_EQ(log.events.front(), "begin " + std::to_string(std::numeric_limits<int32_t>::max()));
}

// A reply and the status the raised error must carry.
struct StatusCase {
  const char* name;
  TReply reply;
  int status;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << c.name;
}

class HttpClientStatus : public testing::TestWithParam<StatusCase> {};

// Each status here, redirects and 304 included, raises EHttpError naming the status and fires no
// events. Redirects are not followed: /elsewhere must get no request.
TEST_P(HttpClientStatus, NonSuccessRaisesWithTheStatusAndNoEvents) {
  const StatusCase& c = GetParam();
  TLoopbackServer server;
  server.Serve("/r", c.reply);
  server.ServeText("/elsewhere", "the redirect target");
  THttpClient client;
  TWorkLog log;
  log.Attach(client);
  // Both Get overloads are checked with one shared log, which must still be empty after the second
  // round.
  for (int round = 0; round < 2; ++round) {  // text, then stream
    try {
      TMemoryStream stream;
      if (round == 0) {
        client.Get(server.Url("/r"));
      } else {
        client.Get(server.Url("/r"), stream);
      }
      ADD_FAILURE() << "no exception for status " << c.status;
    } catch (const EHttpError& e) {
      EXPECT_EQ(e.StatusCode(), c.status);
      EXPECT_NE(e.Message().find(std::to_string(c.status)), std::string::npos) << e.Message();
    }
    EXPECT_TRUE(log.events.empty());
  }
  // Exactly one request per round, so a failure is not retried.
  EXPECT_EQ(server.RequestCount("/r"), 2u);
  EXPECT_EQ(server.RequestCount("/elsewhere"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HttpClientStatus,
    testing::Values(
        StatusCase{"NotFound", {.status = 404, .body = "no such file"}, 404},
        StatusCase{"ServerError", {.status = 500, .body = "oops"}, 500},
        StatusCase{"Found", {.status = 302, .headers = {{"Location", "/elsewhere"}}}, 302},
        StatusCase{
            "MovedPermanently", {.status = 301, .headers = {{"Location", "/elsewhere"}}}, 301},
        StatusCase{"NotModified", {.status = 304}, 304}),
    [](const auto& info) { return std::string(info.param.name); });

// A 2xx status other than 200 is taken as success and its body returned.
TEST(HttpClient, OtherSuccessStatusesCount) {
  TLoopbackServer server;
  server.Serve("/partial", {.status = 203, .body = "info"});
  THttpClient client;
  EXPECT_EQ(client.Get(server.Url("/partial")), "info");
}

// A refused connection gives status 0 and a non-empty message, with no events, since no body
// transfer began.
TEST(HttpClient, RefusedConnectionRaisesWithoutEvents) {
  TRefusingPort port;
  THttpClient client;
  TWorkLog log;
  log.Attach(client);
  try {
    client.Get(port.Url("/x"));
    FAIL() << "expected EHttpError";
  } catch (const EHttpError& e) {
    EXPECT_EQ(e.StatusCode(), 0);
    EXPECT_FALSE(e.Message().empty());
  }
  EXPECT_TRUE(log.events.empty());
}

// Only http URLs are fetched; a file URL throws instead of reading the local file.
TEST(HttpClient, RefusesSchemesOtherThanHttp) {
  THttpClient client;
  EXPECT_THROW(client.Get("file:///etc/hostname"), EHttpError);
}

// Bodies that break off: the end event still comes, last, and the failure reaches the caller.
// A stall after some bytes is judged over the last window only, so the bytes that came before it
// do not keep it alive.
TEST(HttpClient, BrokenTransferEndsItsEventsAndRaises) {
  // Each case announces 524288 bytes but sends only `sent` of them, then closes or goes quiet.
  // `events` holds the begin event followed by the events that must close the log.
  struct Case {
    const char* name;
    TBodyMode mode;
    size_t sent;
    std::vector<std::string> events;
  } cases[] = {{"ClosedMidBody", TBodyMode::Close, 10240, {"begin 524288", "work 10240", "end"}},
               {"StalledBeforeTheBody", TBodyMode::Stall, 0, {"begin 524288", "end"}},
               {"StalledMidBody", TBodyMode::Stall, 10240, {"begin 524288", "work 10240", "end"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLoopbackServer server;
    server.Serve("/cut", {.body = PatternBody(c.sent), .mode = c.mode, .announcedLength = 524288});
    THttpClient client;
    // A one-second window keeps the two stall cases short.
    client.StallTimeout = std::chrono::seconds(1);
    TWorkLog log;
    log.Attach(client);
    TMemoryStream stream;
    try {
      client.Get(server.Url("/cut"), stream);
      ADD_FAILURE() << "expected EHttpError";
    } catch (const EHttpError& e) {
      EXPECT_EQ(e.StatusCode(), 0);
    }
    // The close may split the bytes into more pieces; what matters is the last total and the end.
    ASSERT_GE(log.events.size(), c.events.size());
    EXPECT_EQ(log.events.front(), c.events.front());
    // The log's tail must equal the expected events after begin, so the last total is the bytes
    // sent and end comes last.
    EXPECT_EQ(std::vector<std::string>(log.events.end() - (c.events.size() - 1), log.events.end()),
              std::vector<std::string>(c.events.begin() + 1, c.events.end()));
    EXPECT_EQ(log.Count("end"), 1u);
    // The stream holds exactly the bytes that came before the failure.
    EXPECT_EQ(stream.Size(), static_cast<int64_t>(c.sent));
  }
}

// The body is announced as 1 MiB but stalls after 4096 bytes, and OnWork aborts at its first
// total. Get throws EHttpAborted, end comes once, and the same client then serves another Get.
TEST(HttpClient, AbortFromAnEventStopsTheTransferAndTheClientStaysUsable) {
  TLoopbackServer server;
  server.Serve("/big",
               {.body = PatternBody(4096), .mode = TBodyMode::Stall, .announcedLength = 1 << 20});
  server.ServeText("/small", "after");
  THttpClient client;
  TWorkLog log;
  log.Attach(client);
  // Set after Attach, this handler records the work entry itself before it aborts.
  client.OnWork = [&](TComponent*, TWorkMode, int32_t count) {
    log.events.push_back("work " + std::to_string(count));
    client.Abort();
  };
  TMemoryStream stream;
  EXPECT_THROW(client.Get(server.Url("/big"), stream), EHttpAborted);
  EXPECT_EQ(log.events.back(), "end");
  EXPECT_EQ(log.Count("end"), 1u);

  // Cleared so the next Get is not aborted too.
  client.OnWork = nullptr;
  EXPECT_EQ(client.Get(server.Url("/small")), "after");
}

// One client serves all four blocks, so each block sets the handlers its Get needs. Exceptions
// from the stream and the handlers reach the caller as thrown, while a nested request is refused
// with EHttpError.
TEST(HttpClient, FailuresOfHandlersAndStreamsPassThroughUnchanged) {
  struct TRefusingStream : TMemoryStream {
    // Returning 0 means the stream took no bytes; Get must throw EWriteError and still send the
    // end event.
    int64_t Write(const void*, int64_t) override { return 0; }
  };
  struct TMarker {};
  TLoopbackServer server;
  server.Serve("/f", {.body = PatternBody(20000)});
  THttpClient client;

  {
    SCOPED_TRACE("stream refuses bytes");
    TWorkLog log;
    log.Attach(client);
    TRefusingStream stream;
    EXPECT_THROW(client.Get(server.Url("/f"), stream), EWriteError);
    EXPECT_EQ(log.events.back(), "end");
  }
  {
    SCOPED_TRACE("progress handler throws");
    int ends = 0;
    // Every handler is set or cleared here, so nothing left by the block above, whose log is gone,
    // runs during this Get.
    client.OnWorkBegin = nullptr;
    client.OnWork = [](TComponent*, TWorkMode, int32_t) { throw TMarker{}; };
    client.OnWorkEnd = [&](TComponent*, TWorkMode) { ++ends; };
    EXPECT_THROW(client.Get(server.Url("/f")), TMarker);
    // TMarker passes through unchanged, and OnWorkEnd still ran exactly once.
    EXPECT_EQ(ends, 1);
    client.OnWorkEnd = nullptr;  // it counts into a variable of this block
  }
  {
    SCOPED_TRACE("a second request from inside a transfer");
    // A Get started from OnWork while the outer one runs makes the outer Get throw EHttpError.
    // Busy() being false shows no transfer is left marked as running.
    client.OnWork = [&](TComponent*, TWorkMode, int32_t) { client.Get(server.Url("/f")); };
    EXPECT_THROW(client.Get(server.Url("/f")), EHttpError);
    EXPECT_FALSE(client.Busy());
  }
  {
    SCOPED_TRACE("end handler throws after a good transfer");
    client.OnWork = nullptr;
    // Even after the whole body is stored, an exception from the end handler reaches the caller.
    client.OnWorkEnd = [](TComponent*, TWorkMode) { throw TMarker{}; };
    EXPECT_THROW(client.Get(server.Url("/f")), TMarker);
  }
}

}  // namespace
}  // namespace lumen
