// The HTTP tests' record of transfer events and their patterned bodies.
#include "tests/support/http_work_log.h"

#include <gtest/gtest.h>

#include <utility>

namespace lumen::test {

void TWorkLog::Attach(THttpClient& client) {
  // Each handler captures this, so the log must outlive every transfer of the client. Any handlers
  // the client had before are replaced.
  client.OnWorkBegin = [this](TComponent* sender, TWorkMode mode, int32_t max) {
    Add(sender, mode, "begin " + std::to_string(max));
  };
  client.OnWork = [this](TComponent* sender, TWorkMode mode, int32_t count) {
    Add(sender, mode, "work " + std::to_string(count));
  };
  client.OnWorkEnd = [this](TComponent* sender, TWorkMode mode) { Add(sender, mode, "end"); };
}

// The three vectors grow together, so index i of each describes the same event.
void TWorkLog::Add(TComponent* sender, TWorkMode mode, std::string event) {
  senders.push_back(sender);
  modes.push_back(mode);
  events.push_back(std::move(event));
}

size_t TWorkLog::Count(const std::string& prefix) const {
  size_t n = 0;
  for (const auto& e : events) n += e.starts_with(prefix) ? 1 : 0;
  return n;
}

void TWorkLog::ExpectWholeBody(const THttpClient& client, const std::string& begin,
                               int64_t total) const {
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), begin);
  EXPECT_EQ(events.back(), "end");
  EXPECT_EQ(Count("begin"), 1u);
  EXPECT_EQ(Count("end"), 1u);
  int64_t previous = 0;
  // Each event between the first and the last must be a work event whose running total is above
  // the one before. For begin 10, work 4, work 10, end with total 10, previous ends at 10 and the
  // check passes.
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_TRUE(events[i].starts_with("work ")) << events[i];
    const int64_t running = std::stoll(events[i].substr(5));
    EXPECT_GT(running, previous);
    previous = running;
  }
  // With no work events, previous stays 0, so an empty body passes only when total is 0.
  EXPECT_EQ(previous, total);
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(modes[i], TWorkMode::wmRead);
    EXPECT_EQ(senders[i], &client);
  }
}

std::string PatternBody(size_t size) {
  std::string body(size, '\0');
  // Byte i is (i*131 + i/251) mod 256, so bytes 0, 1 and 2 are 0, 131 and 6.
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return body;
}

}  // namespace lumen::test
