// The program's own path on Linux.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/paths.h"

namespace lumen {
namespace {

TEST(OwnExecutablePath, IsTheRunningTestBinary) {
  const std::string path = OwnExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_TRUE(path.ends_with("/test_platform")) << path;
  EXPECT_EQ(::access(path.c_str(), X_OK), 0);
}

}  // namespace
}  // namespace lumen
