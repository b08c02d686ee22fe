// The system's random bytes: every byte asked for is filled, and no draw repeats another.
#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace lumen {
namespace {

TEST(SystemRandomBytes, DrawsDifferAndFillExactlyWhatWasAsked) {
  std::array<uint8_t, 32> first{};
  std::array<uint8_t, 32> second{};
  SystemRandomBytes(first.data(), first.size());
  SystemRandomBytes(second.data(), second.size());
  EXPECT_NE(first, second);
  EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](uint8_t b) { return b != 0; }));
  EXPECT_TRUE(std::any_of(second.begin(), second.end(), [](uint8_t b) { return b != 0; }));

  // An odd count in the middle of a buffer: the bytes around it stay as they were.
  std::array<uint8_t, 64> guarded{};
  guarded.fill(0xA5);
  SystemRandomBytes(guarded.data() + 8, 33);
  EXPECT_TRUE(
      std::all_of(guarded.begin(), guarded.begin() + 8, [](uint8_t b) { return b == 0xA5; }));
  EXPECT_TRUE(
      std::all_of(guarded.begin() + 41, guarded.end(), [](uint8_t b) { return b == 0xA5; }));
  EXPECT_FALSE(
      std::all_of(guarded.begin() + 8, guarded.begin() + 41, [](uint8_t b) { return b == 0xA5; }));
  SystemRandomBytes(guarded.data(), 0);
}

}  // namespace
}  // namespace lumen
