// The reasons the Linux file streams give for what they refuse.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/exceptions.h"
#include "platform/stream.h"

namespace lumen {
namespace {

TEST(FileStreamReason, MissingFileIsNoSuchFile) {
  try {
    TFileStream f("/nonexistent-dir-for-test/file.bin", TFileMode::fmOpenRead);
    FAIL() << "expected EFOpenError";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.SystemError(), ENOENT);
    EXPECT_NE(e.Message().find("No such file"), std::string::npos) << e.Message();
  }
}

}  // namespace
}  // namespace lumen
