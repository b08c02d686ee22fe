// The allocation meter that memory-bound tests rely on must see what they allocate, or their
// bounds would pass for nothing.
#include "tests/support/allocation_meter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lumen::test {
namespace {

TEST(AllocationMeter, SeesPeakAndRelease) {
  TAllocationMeter meter;
  {
    std::vector<char> big(4 << 20);
    auto aligned = std::make_unique<std::vector<std::u16string>>(1000, std::u16string(100, u'x'));
    EXPECT_GE(meter.CurrentBytes(), (4 << 20) + 1000 * 200);
  }
  EXPECT_GE(meter.PeakBytes(), (4 << 20) + 1000 * 200);
  EXPECT_LT(meter.CurrentBytes(), 4096);
  EXPECT_GE(meter.Allocations(), 1002);
}

}  // namespace
}  // namespace lumen::test
