// What an HTTP client's transfer events said, in order, and the patterned bodies the HTTP tests
// serve, shared by the tests of every HTTP backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/http_client.h"

namespace lumen::test {

// The events of one client, in order, as "begin N", "work N", "end".
struct TWorkLog {
  std::vector<std::string> events;
  std::vector<TWorkMode> modes;
  std::vector<TComponent*> senders;

  void Attach(THttpClient& client);
  void Add(TComponent* sender, TWorkMode mode, std::string event);
  size_t Count(const std::string& prefix) const;
  // Checks the events of a whole body: one `begin`, running totals rising to `total`, one end,
  // all in read mode and from `client`.
  void ExpectWholeBody(const THttpClient& client, const std::string& begin, int64_t total) const;
};

// Bytes of every value, with a period no buffer size shares, so a piece lost, doubled or moved
// changes the result.
std::string PatternBody(size_t size);

}  // namespace lumen::test
