// Appending where a FIFO stands under the file's name: refused at once, with or without a reader
// at its other end, and nothing is written into it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/append_file.h"
#include "platform/exceptions.h"
#include "tests/support/scratch_dir.h"

namespace lumen {
namespace {

TEST(AppendFileOnLinux, AFifoIsRefusedWithoutWaiting) {
  test::ScratchDir dir;
  const std::string fifo = dir / "run.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_THROW(TAppendFile{fifo}, EFOpenError);
  char byte = 0;
  EXPECT_LE(::read(reader, &byte, 1), 0) << "something was written into the FIFO";
  ::close(reader);
  // Without a reader an open for writing would wait for one to come.
  EXPECT_THROW(TAppendFile{fifo}, EFOpenError);
}

}  // namespace
}  // namespace lumen
