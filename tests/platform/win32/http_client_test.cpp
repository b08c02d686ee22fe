// THttpClient on WinHTTP against a real server on the host's loopback: what a request carries,
// which replies count, the transfer events, the limits a server cannot get past, and every way a
// transfer can end badly, including those WinHTTP itself takes for a whole reply.
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/stream.h"
#include "tests/support/http_work_log.h"
#include "tests/support/win32/http_peer.h"

namespace lumen {
namespace {

using namespace std::chrono_literals;
using test::PatternBody;
using test::PeerUrl;
using test::RefusedPeerUrl;
using test::TWorkLog;
using test::UnacceptedPeerUrl;
using test::UntrustedTlsPeerUrl;

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(WinHttpClient, RequestCarriesTheWindowsHeadersOverHttp11) {
  THttpClient client;
  // The server answers with the request's head as it arrived.
  const std::string head = client.Get(PeerUrl("/echo?from=updater"));
  EXPECT_TRUE(head.starts_with("GET /echo?from=updater HTTP/1.1\r\n")) << head;
  EXPECT_EQ(Occurrences(head, "\r\nAccept: text/html, */*\r\n"), 1u) << head;
  EXPECT_EQ(
      Occurrences(head, "\r\nUser-Agent: Mozilla/3.0 (compatible; Lumen Courier Updater)\r\n"), 1u)
      << head;
  EXPECT_EQ(Occurrences(head, "Accept:"), 1u) << head;
  EXPECT_EQ(Occurrences(head, "User-Agent:"), 1u) << head;
  EXPECT_EQ(Occurrences(head, "Cookie:"), 0u) << head;
  EXPECT_EQ(Occurrences(head, "Authorization:"), 0u) << head;
}

TEST(WinHttpClient, KeepsCookiesForLaterRequestsOfTheSameClientOnly) {
  THttpClient client;
  THttpClient other;
  ASSERT_EQ(client.Get(PeerUrl("/login")), "ok");
  EXPECT_EQ(Occurrences(client.Get(PeerUrl("/echo")), "\r\nCookie: session=abc123\r\n"), 1u);
  EXPECT_EQ(Occurrences(client.Get(PeerUrl("/echo")), "\r\nCookie: session=abc123\r\n"), 1u);
  EXPECT_EQ(Occurrences(other.Get(PeerUrl("/echo")), "Cookie:"), 0u);
}

struct BodyCase {
  const char* name;
  std::string path;
  size_t size;
  int32_t announced;
};

void PrintTo(const BodyCase& c, std::ostream* os) {
  *os << c.name;
}

class WinHttpClientBody : public testing::TestWithParam<BodyCase> {};

TEST_P(WinHttpClientBody, ArrivesByteForByteWithRunningTotals) {
  const BodyCase& c = GetParam();
  const std::string expected = PatternBody(c.size);
  THttpClient client;
  TWorkLog log;
  log.Attach(client);
  EXPECT_EQ(client.Get(PeerUrl(c.path)), expected);

  log.ExpectWholeBody(client, "begin " + std::to_string(c.announced), static_cast<int64_t>(c.size));

  // Into a stream: written at its position, which ends after the last byte.
  TMemoryStream stream;
  stream.WriteBuffer("head", 4);
  client.Get(PeerUrl(c.path), stream);
  ASSERT_EQ(stream.Size(), static_cast<int64_t>(4 + c.size));
  EXPECT_EQ(stream.Position(), stream.Size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), stream.Size()),
            "head" + expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, WinHttpClientBody,
    testing::Values(BodyCase{"Empty", "/body/0", 0, 0}, BodyCase{"Small", "/body/33", 33, 33},
                    BodyCase{"ManyPieces", "/body/700000", 700000, 700000},
                    BodyCase{"ChunkedWithoutLength", "/chunked/50000", 50000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WinHttpClient, NonSuccessRaisesWithTheStatusAndNoEventsAndRedirectsAreNotFollowed) {
  // The redirects point at a path that would answer 200.
  for (const int status : {404, 500, 301, 302}) {
    SCOPED_TRACE(status);
    THttpClient client;
    TWorkLog log;
    log.Attach(client);
    try {
      client.Get(PeerUrl("/status/" + std::to_string(status)));
      ADD_FAILURE() << "no exception for status " << status;
    } catch (const EHttpError& e) {
      EXPECT_EQ(e.StatusCode(), status);
      EXPECT_NE(e.Message().find(std::to_string(status)), std::string::npos) << e.Message();
    }
    EXPECT_TRUE(log.events.empty());
  }
}

TEST(WinHttpClient, RefusedConnectionAndForeignSchemesRaiseWithoutEvents) {
  for (const std::string& url : {RefusedPeerUrl("/x"), std::string("file:///c:/windows/win.ini"),
                                 std::string("ftp://127.0.0.1/x"), std::string("not a url")}) {
    SCOPED_TRACE(url);
    THttpClient client;
    TWorkLog log;
    log.Attach(client);
    try {
      client.Get(url);
      ADD_FAILURE() << "expected EHttpError";
    } catch (const EHttpError& e) {
      EXPECT_EQ(e.StatusCode(), 0);
      EXPECT_FALSE(e.Message().empty());
    }
    EXPECT_TRUE(log.events.empty());
  }
}

// A server that never takes the connection: the connect timeout ends the request, long before
// the quiet-transfer rule would. Measured in waiting turns, which come about once a second.
TEST(WinHttpClient, ConnectTimeoutEndsARequestTheServerNeverAccepts) {
  THttpClient client;
  client.ConnectTimeout = 1s;
  client.StallTimeout = 60s;
  int waits = 0;
  client.OnWaiting = [&](TComponent*) {
    if (++waits > 10) client.Abort();
  };
  try {
    client.Get(UnacceptedPeerUrl("/x"));
    FAIL() << "a connection was made";
  } catch (const EHttpAborted&) {
    FAIL() << "still connecting after " << waits << " waiting turns";
  } catch (const EHttpError& e) {
    EXPECT_EQ(e.StatusCode(), 0);
  }
  EXPECT_LE(waits, 3);
}

// Not a multiple of any buffer size, so the limit falls inside a piece of the body.
constexpr int64_t kCap = 100003;

struct LimitCase {
  const char* name;
  std::string path;
  bool accepted;
  int64_t stored;  // the bytes the destination holds afterwards
  bool events;     // whether the body transfer began (and so ended) with its events
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

class WinHttpClientLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(WinHttpClientLimit, NeverStoresMoreThanTheLimitNorTakesAShortBody) {
  const LimitCase& c = GetParam();
  THttpClient client;
  client.MaxBodyBytes = kCap;
  client.StallTimeout = 5s;
  TWorkLog log;
  log.Attach(client);
  // A total past the limit stops the transfer, so a client that does not keep to its limit fails
  // the test instead of reading an endless body for ever.
  client.OnWork = [&](TComponent* sender, TWorkMode mode, int32_t total) {
    log.Add(sender, mode, "work " + std::to_string(total));
    if (total > kCap) client.Abort();
  };
  TMemoryStream stream;
  try {
    client.Get(PeerUrl(c.path), stream);
    EXPECT_TRUE(c.accepted) << "the reply was taken";
  } catch (const EHttpAborted&) {
    ADD_FAILURE() << "the limit did not stop the transfer";
  } catch (const EHttpError& e) {
    EXPECT_FALSE(c.accepted) << e.Message();
    EXPECT_EQ(e.StatusCode(), 0);
  }
  EXPECT_EQ(stream.Size(), c.stored);
  EXPECT_EQ(log.Count("begin"), c.events ? 1u : 0u);
  EXPECT_EQ(log.Count("end"), log.Count("begin"));
  if (c.events) {
    EXPECT_EQ(log.events.back(), "end");
    if (c.stored > 0) {
      EXPECT_EQ(log.events[log.events.size() - 2], "work " + std::to_string(c.stored));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, WinHttpClientLimit,
    testing::Values(LimitCase{"AnnouncesOneBytePastTheLimit", "/body/100004", false, 0, false},
                    LimitCase{"ChunkedOneBytePastTheLimit", "/chunked/100004", false, kCap, true},
                    LimitCase{"EndlessChunks", "/endless-chunks", false, kCap, true},
                    LimitCase{"ExactlyTheLimit", "/body/100003", true, kCap, true},
                    LimitCase{"ExactlyTheLimitChunked", "/chunked/100003", true, kCap, true},
                    LimitCase{"HeadersPast64KiB", "/long-headers/70", false, 0, false},
                    LimitCase{"EndlessHeaders", "/endless-headers", false, 0, false},
                    // The connection closes after 10240 of the 50000 bytes the reply announces.
                    LimitCase{"ShorterThanItsLength", "/short/10240/50000", false, 10240, true},
                    // The connection closes inside the last chunk, before the chunk that ends the
                    // body: 93 bytes of the last chunk never come.
                    LimitCase{"BrokenChunk", "/broken-chunk/50000", false, 50000 - 93, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Each case would take several times its limit to finish, and all but the stall move bytes all
// along. The counts show where it ended; the clock is only the server's pace.
TEST(WinHttpClient, StallAndTrickleAreCutOffByTheRateOrTheDeadline) {
  struct Case {
    const char* name;
    std::string path;
    std::chrono::seconds window;
    std::chrono::milliseconds deadline;
    int64_t whole;
    bool completes;
  } cases[] = {
      // 10240 bytes, then nothing on an open connection.
      {"Stalled", "/stall/10240/524288", 1s, 0ms, 524288, false},
      // 256 bytes a second against at least 1024 a second over each second.
      {"BelowTheMinimumRate", "/trickle/4000/64/250", 1s, 0ms, 4000, false},
      // 80 bytes a second: the rate limit over a minute would not end it in time, the deadline
      // does.
      {"PastTheDeadline", "/trickle/400/4/50", 60s, 1000ms, 400, false},
      // 20 KiB a second for about two and a half windows: well above the rate.
      {"AboveTheMinimumRate", "/trickle/51200/2048/100", 1s, 0ms, 51200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    THttpClient client;
    client.StallTimeout = c.window;
    client.Deadline = c.deadline;
    TWorkLog log;
    log.Attach(client);
    TMemoryStream stream;
    if (c.completes) {
      client.Get(PeerUrl(c.path), stream);
      EXPECT_EQ(stream.Size(), c.whole);
      continue;
    }
    try {
      client.Get(PeerUrl(c.path), stream);
      ADD_FAILURE() << "the transfer was taken to its end";
    } catch (const EHttpAborted&) {
      ADD_FAILURE() << "ended by an abort, not by a limit";
    } catch (const EHttpError& e) {
      EXPECT_EQ(e.StatusCode(), 0);
    }
    EXPECT_GT(stream.Size(), 0);
    EXPECT_LT(stream.Size(), c.whole / 2);
    EXPECT_EQ(log.Count("end"), 1u);
    EXPECT_EQ(log.events.back(), "end");
  }
}

TEST(WinHttpClient, AbortFromAnEventStopsTheTransferAndTheClientStaysUsable) {
  THttpClient client;
  // Far longer than the test takes: the transfers must end by the aborts, not by the limit.
  client.StallTimeout = 60s;
  TWorkLog log;
  log.Attach(client);
  std::vector<int32_t> counts;
  client.OnWork = [&](TComponent* sender, TWorkMode mode, int32_t count) {
    log.Add(sender, mode, "work " + std::to_string(count));
    counts.push_back(count);
    // The second report of the same total can only be a repeat while the body stalls.
    if (counts.size() >= 2 && counts[counts.size() - 2] == count) client.Abort();
  };
  TMemoryStream stream;
  EXPECT_THROW(client.Get(PeerUrl("/stall/3000/6000"), stream), EHttpAborted);
  EXPECT_EQ(stream.Size(), 3000);
  ASSERT_GE(counts.size(), 2u);
  EXPECT_EQ(counts.back(), 3000);
  EXPECT_EQ(log.events.back(), "end");
  EXPECT_EQ(log.Count("end"), 1u);

  // Before the reply: the waiting notices are the turns.
  int waits = 0;
  client.OnWaiting = [&](TComponent* sender) {
    EXPECT_EQ(sender, &client);
    if (++waits == 2) client.Abort();
  };
  log.events.clear();
  EXPECT_THROW(client.Get(PeerUrl("/silent")), EHttpAborted);
  EXPECT_EQ(waits, 2);
  EXPECT_TRUE(log.events.empty());

  client.OnWork = nullptr;
  client.OnWaiting = nullptr;
  EXPECT_EQ(client.Get(PeerUrl("/body/5")), PatternBody(5));
}

TEST(WinHttpClient, AbortFromAnotherThreadStopsAWaitingRequest) {
  THttpClient client;
  client.StallTimeout = 60s;
  std::thread stopper([&] {
    while (!client.Busy()) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    client.Abort();
  });
  EXPECT_THROW(client.Get(PeerUrl("/silent")), EHttpAborted);
  stopper.join();
}

TEST(WinHttpClient, FailuresOfHandlersAndStreamsPassThroughUnchanged) {
  struct TRefusingStream : TMemoryStream {
    int64_t Write(const void*, int64_t) override { return 0; }
  };
  struct TMarker {};
  const std::string url = PeerUrl("/body/20000");
  THttpClient client;
  {
    SCOPED_TRACE("stream refuses bytes");
    TWorkLog log;
    log.Attach(client);
    TRefusingStream stream;
    EXPECT_THROW(client.Get(url, stream), EWriteError);
    EXPECT_EQ(log.events.back(), "end");
  }
  {
    SCOPED_TRACE("progress handler throws");
    int ends = 0;
    client.OnWorkBegin = nullptr;
    client.OnWork = [](TComponent*, TWorkMode, int32_t) { throw TMarker{}; };
    client.OnWorkEnd = [&](TComponent*, TWorkMode) { ++ends; };
    EXPECT_THROW(client.Get(url), TMarker);
    EXPECT_EQ(ends, 1);
    client.OnWorkEnd = nullptr;  // it counts into a variable of this block
  }
  {
    SCOPED_TRACE("a second request from inside a transfer");
    client.OnWork = [&](TComponent*, TWorkMode, int32_t) { client.Get(url); };
    EXPECT_THROW(client.Get(url), EHttpError);
    EXPECT_FALSE(client.Busy());
  }
}

// Certificate checks stay on: a server no authority of the system's store vouches for is
// refused before the request reaches it.
TEST(WinHttpClient, RefusesAnHttpsServerTheSystemStoreDoesNotVouchFor) {
  THttpClient client;
  const std::string before = client.Get(PeerUrl("/tls-requests"));
  try {
    client.Get(UntrustedTlsPeerUrl("/body/5"));
    FAIL() << "the self-signed certificate was accepted";
  } catch (const EHttpError& e) {
    EXPECT_EQ(e.StatusCode(), 0);
  }
  EXPECT_EQ(client.Get(PeerUrl("/tls-requests")), before);
}

// WinHTTP checks a server's chain against the system's store only; a file of authorities cannot
// be honoured, so a client given one refuses rather than trusting more than it was told to.
TEST(WinHttpClient, RefusesToRunWithAFileOfAuthorities) {
  THttpClient client;
  client.CaFile = "C:/authorities.pem";
  try {
    client.Get(PeerUrl("/body/5"));
    FAIL() << "the request ran with a file of authorities";
  } catch (const EHttpError& e) {
    EXPECT_EQ(e.StatusCode(), 0);
  }
  client.CaFile.clear();
  EXPECT_EQ(client.Get(PeerUrl("/body/5")), PatternBody(5));
}

}  // namespace
}  // namespace lumen
