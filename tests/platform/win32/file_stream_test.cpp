// The Windows file streams: 8-bit names are ANSI, long paths open, exclusive reading keeps
// writers out, things that are not disk files are refused where the contract says, 64-bit
// positions, and the program's own path.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "tests/support/scratch_dir.h"

namespace lumen {
namespace {

// Sizes the buffer from Size() first, then rewinds, so the whole stream is read whatever its
// current position; a zero-size stream gives an empty string.
std::string Contents(TStream& stream) {
  std::string bytes(static_cast<size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

// The file is opened with fmCreate and closed when `file` leaves scope, so later opens in a test
// see the bytes already written.
void Create(const std::string& path, const std::string& bytes) {
  TFileStream file(path, TFileMode::fmCreate);
  file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

TEST(WindowsFileStream, EightBitNamesAreAnsiText) {
  test::ScratchDir scratch;
  // "Привет.bin" in Windows-1251, the tests' ANSI code page.
  const std::string ansiName = "\xCF\xF0\xE8\xE2\xE5\xF2.bin";
  // The name is passed as raw 8-bit bytes, so only an ANSI reading of them produces the Unicode
  // name checked below.
  Create(scratch / ansiName, "hello");
  const std::filesystem::path unicode =
      std::filesystem::path(scratch.Path()) / std::filesystem::path(u"Привет.bin");
  EXPECT_TRUE(std::filesystem::exists(unicode));
  EXPECT_EQ(std::filesystem::file_size(unicode), 5u);
  TMappedFileStream mapped(scratch / ansiName);
  EXPECT_EQ(Contents(mapped), "hello");
}

TEST(WindowsFileStream, PathsLongerThanTheClassicLimitOpen) {
  test::ScratchDir scratch;
  std::string folder = scratch.Path();
  while (folder.size() < 300) folder += "/" + std::string(40, 'd');
  std::wstring wide = L"\\\\?\\" + std::filesystem::path(folder).wstring();
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  std::filesystem::create_directories(wide);
  const std::string path = folder + "/long.bin";
  // The folder loop stops at 300 characters or more, so the file path is always longer than
  // MAX_PATH (260).
  ASSERT_GT(path.size(), size_t{MAX_PATH});
  Create(path, "far");
  TFileStream read(path, TFileMode::fmOpenRead);
  EXPECT_EQ(Contents(read), "far");
  TMappedFileStream mapped(path);
  EXPECT_EQ(Contents(mapped), "far");
}

TEST(WindowsFileStream, ExclusiveReadingKeepsWritersOutAndReadersIn) {
  test::ScratchDir scratch;
  const std::string path = scratch / "held.bin";
  Create(path, "held");
  struct Case {
    const char* what;
    TFileMode held;
    TFileMode second;
    bool opens;
  } cases[] = {
      {"writer while held exclusively", TFileMode::fmOpenReadExclusive, TFileMode::fmOpenReadWrite,
       false},
      {"truncation while held exclusively", TFileMode::fmOpenReadExclusive, TFileMode::fmCreate,
       false},
      {"reader while held exclusively", TFileMode::fmOpenReadExclusive, TFileMode::fmOpenRead,
       true},
      {"exclusive while a writer holds it", TFileMode::fmOpenReadWrite,
       TFileMode::fmOpenReadExclusive, false},
      {"exclusive while a reader holds it", TFileMode::fmOpenRead, TFileMode::fmOpenReadExclusive,
       true},
  };
  // `first` lives only for one turn of the loop, so each case starts with no handle from the
  // previous one still open.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFileStream first(path, c.held);
    if (c.opens) {
      // The temporary stream is opened and closed within this expression.
      EXPECT_NO_THROW(TFileStream(path, c.second));
    } else {
      try {
        TFileStream second(path, c.second);
        ADD_FAILURE() << "opened";
      } catch (const EFOpenError& e) {
        // Checking the system error separates a sharing refusal from any other open failure.
        EXPECT_EQ(e.SystemError(), ERROR_SHARING_VIOLATION) << e.Message();
      }
    }
  }
  // All handles are closed by now; unchanged contents show the refused fmCreate case did not
  // truncate the file.
  TFileStream after(path, TFileMode::fmOpenRead);
  EXPECT_EQ(Contents(after), "held");
}

TEST(WindowsFileStream, OnlyDiskFilesAreReadExclusivelyOrMapped) {
  test::ScratchDir scratch;
  // A device reads like Linux's /dev/null where any reader is allowed...
  EXPECT_NO_THROW(TFileStream("NUL", TFileMode::fmOpenRead));
  // ...but has no size to stop at and no pages to map.
  EXPECT_THROW(TFileStream("NUL", TFileMode::fmOpenReadExclusive), EFOpenError);
  EXPECT_THROW(TMappedFileStream("NUL"), EFOpenError);
  // A folder path is refused by both the plain and the mapped stream.
  EXPECT_THROW(TFileStream(scratch.Path(), TFileMode::fmOpenRead), EFOpenError);
  EXPECT_THROW(TMappedFileStream(scratch.Path()), EFOpenError);
}

TEST(WindowsFileStream, PositionsAndSizesAre64Bit) {
  test::ScratchDir scratch;
  TFileStream file(scratch / "wide.bin", TFileMode::fmCreate);
  // 5 << 30 is 5368709120, plus 7 gives 5368709127, above both the signed and unsigned 32-bit
  // ranges.
  constexpr int64_t kFar = (int64_t{5} << 30) + 7;  // past what 32 bits hold
  EXPECT_EQ(file.Seek(kFar, TSeekOrigin::soBeginning), kFar);
  EXPECT_EQ(file.Position(), kFar);
  // Seeking past the end does not grow the file.
  EXPECT_EQ(file.Size(), 0);
  // Changing the size leaves the position where it was.
  file.SetSize(3);
  EXPECT_EQ(file.Size(), 3);
  EXPECT_EQ(file.Position(), kFar);
  // With size 3, one byte back from the end is position 2.
  EXPECT_EQ(file.Seek(-1, TSeekOrigin::soEnd), 2);
}

TEST(WindowsOwnPath, IsTheRunningTestProgram) {
  const std::string path = OwnExecutablePath();
  ASSERT_GE(path.size(), 3u);
  // A drive-letter path such as C:\… has ':' at index 1, which is why at least three characters
  // are required first.
  EXPECT_EQ(path[1], ':') << path;
  EXPECT_TRUE(path.ends_with("\\test_platform.exe")) << path;
  EXPECT_NO_THROW(TFileStream(path, TFileMode::fmOpenRead));
}

}  // namespace
}  // namespace lumen
