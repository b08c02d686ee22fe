// What a server cannot make the client do: store more than its size limit, however the body is
// framed or announced, or keep a transfer alive for good by trickling bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "platform/http_client.h"
#include "platform/stream.h"
#include "tests/support/posix/raw_http_server.h"

namespace lumen {
namespace {

using namespace std::chrono_literals;
using test::TRawHttpServer;
using test::TRawReply;

// Not a multiple of any buffer size, so the limit falls inside a piece of the body.
constexpr int64_t kCap = 100003;

// What the handlers of one transfer saw. A total past the limit stops the transfer, so a client
// that does not keep to its limit fails the test instead of reading an endless body for ever.
struct TEventCount {
  int begins = 0;
  int ends = 0;
  int64_t lastTotal = 0;

  void Attach(THttpClient& client) {
    client.OnWorkBegin = [this](TComponent*, TWorkMode, int32_t) { ++begins; };
    client.OnWork = [this, &client](TComponent*, TWorkMode, int32_t total) {
      lastTotal = total;
      if (total > client.MaxBodyBytes) client.Abort();
    };
    client.OnWorkEnd = [this](TComponent*, TWorkMode) { ++ends; };
  }
};

std::string Bytes(int64_t size) {
  return std::string(static_cast<size_t>(size), 'b');
}

struct SizeCase {
  const char* name;
  TRawReply reply;
  bool accepted;
  int64_t stored;  // the bytes the destination holds afterwards
  bool events;     // whether the body transfer began (and so ended) with its events
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.name;
}

class HttpClientSizeLimit : public testing::TestWithParam<SizeCase> {};

TEST_P(HttpClientSizeLimit, NeverStoresMoreThanTheLimit) {
  const SizeCase& c = GetParam();
  TRawHttpServer server(c.reply);
  THttpClient client;
  client.MaxBodyBytes = kCap;
  TEventCount events;
  events.Attach(client);
  const std::string url = "http://" + server.Host() + "/";

  TMemoryStream stream;
  if (c.accepted) {
    client.Get(url, stream);
    EXPECT_EQ(client.Get(url).size(), static_cast<size_t>(c.stored));
  } else {
    try {
      client.Get(url, stream);
      ADD_FAILURE() << "the reply was taken";
    } catch (const EHttpError& e) {
      EXPECT_EQ(e.StatusCode(), 0);
    }
    EXPECT_THROW(client.Get(url), EHttpError);
  }
  EXPECT_EQ(stream.Size(), c.stored);
  EXPECT_EQ(events.begins, c.events ? 2 : 0);
  EXPECT_EQ(events.ends, events.begins);
  EXPECT_EQ(events.lastTotal, c.stored);
}

TRawReply HeadersWithoutEnd() {
  TRawReply reply;
  reply.head = "HTTP/1.1 200 OK\r\n";
  reply.body = "X-Filler: " + std::string(100, 'f') + "\r\n";
  reply.endless = true;
  return reply;
}

// Headers of 70 KiB in all, then a proper body: within what libcurl itself would take.
TRawReply LongHeaders() {
  TRawReply reply = TRawReply::Complete("ok");
  std::string filler;
  for (int line = 0; line < 70; ++line) filler += "X-Filler: " + std::string(1012, 'f') + "\r\n";
  reply.head.insert(reply.head.find("\r\n") + 2, filler);
  return reply;
}

TRawReply CloseWithoutLength(std::string body) {
  TRawReply reply;
  reply.head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  reply.body = std::move(body);
  return reply;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HttpClientSizeLimit,
    testing::Values(
        SizeCase{"EndlessBody", TRawReply::Endless(std::string(4096, '\0')), false, kCap, true},
        SizeCase{
            "EndlessChunks",
            TRawReply::Endless("1000\r\n" + Bytes(4096) + "\r\n", "Transfer-Encoding: chunked\r\n"),
            false, kCap, true},
        SizeCase{"ChunkedOneBytePastTheLimit", TRawReply::Chunked(Bytes(kCap + 1), 4096), false,
                 kCap, true},
        SizeCase{"AnnouncesOneBytePastTheLimit", TRawReply::Complete(Bytes(kCap + 1)), false, 0,
                 false},
        SizeCase{"AnnouncesMoreThan4GiB",
                 TRawReply::Endless(Bytes(4096), "Content-Length: 5000000000\r\n"), false, 0,
                 false},
        SizeCase{"EndlessHeaders", HeadersWithoutEnd(), false, 0, false},
        SizeCase{"HeadersPast64KiB", LongHeaders(), false, 0, false},
        // The bytes beyond an announced length are not part of the reply, however many follow.
        SizeCase{"OverrunsItsAnnouncedLength",
                 TRawReply::Endless(Bytes(4096), "Content-Length: 50000\r\n"), true, 50000, true},
        SizeCase{"ExactlyTheLimit", TRawReply::Complete(Bytes(kCap)), true, kCap, true},
        SizeCase{"ExactlyTheLimitChunked", TRawReply::Chunked(Bytes(kCap), 4096), true, kCap, true},
        SizeCase{"ExactlyTheLimitUntilClose", CloseWithoutLength(Bytes(kCap)), true, kCap, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A body paced by the server: `piece` bytes every `pause`, `total` bytes in all.
TRawReply Paced(int64_t total, size_t piece, std::chrono::milliseconds pause) {
  TRawReply reply = TRawReply::Complete(Bytes(total));
  reply.piece = piece;
  reply.pause = pause;
  return reply;
}

// Each case would take several times its limit to finish, and moves bytes all along, so no
// stall is what ends it. The counts show where it ended; the clock is only the server's pace.
TEST(HttpClientTimeLimit, TrickleIsCutOffByTheRateOrTheDeadline) {
  struct Case {
    const char* name;
    TRawReply reply;
    std::chrono::seconds window;
    std::chrono::milliseconds deadline;
    bool completes;
  } cases[] = {
      // 256 bytes a second against at least 1024 a second over each second.
      {"BelowTheMinimumRate", Paced(4000, 64, 250ms), 1s, 0ms, false},
      // 80 bytes a second: the rate limit over a minute would not end it in time, the deadline
      // does.
      {"PastTheDeadline", Paced(400, 4, 50ms), 60s, 1000ms, false},
      // 20 KiB a second for about two and a half windows: well above the rate.
      {"AboveTheMinimumRate", Paced(51200, 2048, 100ms), 1s, 0ms, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRawHttpServer server(c.reply);
    THttpClient client;
    client.StallTimeout = c.window;
    client.Deadline = c.deadline;
    TEventCount events;
    events.Attach(client);
    TMemoryStream stream;
    const int64_t whole = static_cast<int64_t>(c.reply.body.size());
    if (c.completes) {
      client.Get("http://" + server.Host() + "/", stream);
      EXPECT_EQ(stream.Size(), whole);
      continue;
    }
    try {
      client.Get("http://" + server.Host() + "/", stream);
      ADD_FAILURE() << "the trickle was taken to its end";
    } catch (const EHttpError& e) {
      EXPECT_EQ(e.StatusCode(), 0);
    }
    EXPECT_GT(stream.Size(), 0);
    EXPECT_LT(stream.Size(), whole / 2);
    EXPECT_EQ(events.ends, 1);
  }
}

}  // namespace
}  // namespace lumen
