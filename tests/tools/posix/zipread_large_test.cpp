// zipread over an archive of more than 4 GiB, held in a sparse file so that it costs no disk: an
// entry of 4 GiB and 4 KiB, and one whose local header lies beyond 4 GiB, both with Zip64
// records. Sizes and offsets must come through whole on every word size; a 32-bit build, which
// cannot map such a file, reads it through the file instead.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/zip_format.h"
#include "archive/zip_writer.h"
#include "platform/stream.h"
#include "tests/tools/tool_runner.h"

namespace lumen::test {
namespace {

constexpr uint64_t kBigSize = (uint64_t{1} << 32) + 4096;
const std::string kAfterText = "beyond 4 GiB\n";

// CRC-32 of `count` zero bytes, from zlib's combining rather than from reading them; zlib takes
// lengths below 2 GiB on 32 bits, so whole gibibytes are combined one at a time.
uint32_t ZeroCrc(uint64_t count) {
  constexpr uint64_t kPiece = 4096;
  const std::vector<uint8_t> zeros(kPiece, 0);
  const uLong piece = crc32(0, zeros.data(), static_cast<uInt>(kPiece));
  uLong gib = piece;
  for (uint64_t length = kPiece; length < (uint64_t{1} << 30); length *= 2) {
    gib = crc32_combine(gib, gib, static_cast<z_off_t>(length));
  }
  uLong crc = 0;
  uint64_t left = count;
  for (; left >= (uint64_t{1} << 30); left -= uint64_t{1} << 30) {
    crc = crc32_combine(crc, gib, static_cast<z_off_t>(uint64_t{1} << 30));
  }
  for (; left >= kPiece; left -= kPiece) {
    crc = crc32_combine(crc, piece, static_cast<z_off_t>(kPiece));
  }
  return static_cast<uint32_t>(crc32(crc, zeros.data(), static_cast<uInt>(left)));
}

// The fields the local and the central header share, from the method to the extra field's
// length: stored, a fixed time, markers for both sizes, which `zip64` holds.
void PutStoredFields(std::vector<uint8_t>& out, uint32_t crc, const std::string& name,
                     const std::vector<uint8_t>& zip64) {
  PutU16(out, kMethodStored);
  PutU16(out, 0x6000);
  PutU16(out, 0x5A21);
  PutU32(out, crc);
  PutU32(out, kZip64Marker32);
  PutU32(out, kZip64Marker32);
  PutU16(out, static_cast<uint16_t>(name.size()));
  PutU16(out, static_cast<uint16_t>(zip64.size()));
}

// The local header of a stored entry whose sizes are in a Zip64 block.
std::vector<uint8_t> LocalHeader(const std::string& name, uint32_t crc, uint64_t size) {
  std::vector<uint8_t> out;
  const std::vector<uint8_t> zip64 = Zip64ExtraBlock({size, size});
  PutU32(out, kLocalHeaderSignature);
  PutU16(out, 45);
  PutU16(out, 0);
  PutStoredFields(out, crc, name, zip64);
  PutBytes(out, name);
  PutBytes(out, zip64);
  return out;
}

void CentralHeader(std::vector<uint8_t>& out, const std::string& name, uint32_t crc, uint64_t size,
                   uint64_t offset) {
  const std::vector<uint8_t> zip64 = Zip64ExtraBlock({size, size, offset});
  PutU32(out, kCentralHeaderSignature);
  PutU16(out, 45);
  PutU16(out, 45);
  PutU16(out, 0);
  PutStoredFields(out, crc, name, zip64);
  PutU16(out, 0);
  PutU16(out, 0);
  PutU16(out, 0);
  PutU32(out, kAttrArchive);
  PutU32(out, kZip64Marker32);
  PutBytes(out, name);
  PutBytes(out, zip64);
}

class ZipreadLargeArchiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new ScratchDir;
    path = *dir / "large.zip";
    TFileStream file(path, TFileMode::fmCreate);
    const std::vector<uint8_t> big = LocalHeader("big.bin", bigCrc, kBigSize);
    file.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
    // The zeros are a hole: seeking past the end and writing there leaves them unwritten.
    afterOffset = big.size() + kBigSize;
    file.Seek(static_cast<int64_t>(afterOffset), TSeekOrigin::soBeginning);
    std::vector<uint8_t> tail = LocalHeader("after.txt", afterCrc, kAfterText.size());
    PutBytes(tail, kAfterText);
    const uint64_t directoryOffset = afterOffset + tail.size();
    std::vector<uint8_t> directory;
    CentralHeader(directory, "big.bin", bigCrc, kBigSize, 0);
    CentralHeader(directory, "after.txt", afterCrc, kAfterText.size(), afterOffset);
    const uint64_t zip64End = directoryOffset + directory.size();
    PutU32(directory, kZip64EndRecordSignature);
    PutU64(directory, kZip64EndRecordSize - 12);
    PutU16(directory, 45);
    PutU16(directory, 45);
    PutU32(directory, 0);
    PutU32(directory, 0);
    PutU64(directory, 2);
    PutU64(directory, 2);
    PutU64(directory, zip64End - directoryOffset);
    PutU64(directory, directoryOffset);
    PutU32(directory, kZip64LocatorSignature);
    PutU32(directory, 0);
    PutU64(directory, zip64End);
    PutU32(directory, 1);
    PutU32(directory, kEndRecordSignature);
    PutU16(directory, 0);
    PutU16(directory, 0);
    PutU16(directory, kZip64Marker16);
    PutU16(directory, kZip64Marker16);
    PutU32(directory, kZip64Marker32);
    PutU32(directory, kZip64Marker32);
    PutU16(directory, 0);
    tail.insert(tail.end(), directory.begin(), directory.end());
    file.WriteBuffer(tail.data(), static_cast<int64_t>(tail.size()));
  }

  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  static inline ScratchDir* dir = nullptr;
  static inline std::string path;
  static inline uint64_t afterOffset = 0;
  static inline const uint32_t bigCrc = ZeroCrc(kBigSize);
  static inline const uint32_t afterCrc = static_cast<uint32_t>(crc32(
      0, reinterpret_cast<const Bytef*>(kAfterText.data()), static_cast<uInt>(kAfterText.size())));
};

std::string Hex(uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", crc);
  return text;
}

TEST_F(ZipreadLargeArchiveTest, ListsSizesAndReachesAnEntryBeyondFourGibibytes) {
  ASSERT_GT(std::filesystem::file_size(path), kBigSize);
  const TRunResult list = RunProgram(ToolPath("zipread"), {"list", path});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(OutputLines(list.out),
            (std::vector<std::string>{"big.bin\t0\t" + std::to_string(kBigSize) + "\t" +
                                          std::to_string(kBigSize) + "\t" + Hex(bigCrc) + "\t-",
                                      "after.txt\t0\t13\t13\t" + Hex(afterCrc) + "\t-"}));

  const TRunResult after = RunProgram(ToolPath("zipread"), {"extract", path, "after.txt"});
  EXPECT_EQ(after.exitCode, 0) << after.err;
  EXPECT_EQ(after.out, kAfterText);
}

// Every byte of the large entry is read and checked against its CRC-32.
TEST_F(ZipreadLargeArchiveTest, TestReadsTheWholeLargeEntry) {
  const TRunResult test = RunProgram(ToolPath("zipread"), {"test", path});
  EXPECT_EQ(test.exitCode, 0) << test.out << test.err;
  EXPECT_EQ(OutputLines(test.out), (std::vector<std::string>{"big.bin\tok", "after.txt\tok"}));
}

}  // namespace
}  // namespace lumen::test
