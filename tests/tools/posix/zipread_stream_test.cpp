// zipread extract streams: a large entry goes through a temporary file, never into memory, and
// reaches its target only once checked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/zip_builder.h"
#include "tests/tools/tool_runner.h"

namespace lumen::test {
namespace {

// Writes the bytes unchanged in binary mode, both for archives and for the target that extraction
// must not overwrite.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// zipread run under GNU time, which reports the largest resident size zipread had, in KiB, on the
// last line of standard error; the peak in MiB lands in peakMiB.
TRunResult MeasuredZipread(const std::vector<std::string>& args, long& peakMiB) {
  // -f %M makes GNU time print only the peak resident size.
  std::vector<std::string> timed = {"-f", "%M", ToolPath("zipread")};
  timed.insert(timed.end(), args.begin(), args.end());
  TRunResult r = RunProgram("/usr/bin/time", timed);
  // The search starts before the final newline, so it finds the one that ends the line before. For
  // "warn\n12345\n", cut is 4 and last is "12345\n". With no earlier line, cut is npos and the
  // whole text is used.
  const size_t cut = r.err.find_last_of('\n', r.err.size() >= 2 ? r.err.size() - 2 : 0);
  const std::string last = r.err.substr(cut == std::string::npos ? 0 : cut + 1);
  // Integer division rounds down: 98303 KiB gives 95 MiB, which passes the limit of 96.
  peakMiB = std::stol(last) / 1024;
  return r;
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  // The order of entries is unspecified, so callers use only the count.
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename());
  return names;
}

TEST(ZipreadStream, LargeEntryIsExtractedWithoutHoldingItInMemory) {
  // At 256 MiB of zeros, holding the entry in memory would push the peak well past 96 MiB.
  constexpr size_t kEntry = size_t{256} << 20;
  constexpr long kPeakMiB = 96;
  const ScratchDir folder;
  const std::string archive = folder / "zeros.zip";
  {
    ZipBuilder zb;
    zb.AddDeflated("zeros.bin", std::string(kEntry, '\0'));
    // The inner scope frees the builder and its copy of the entry before zipread runs.
    WriteFile(archive, zb.Build().bytes);
  }
  const std::string target = folder / "zeros.bin";
  long peak = 0;
  const TRunResult toFile = MeasuredZipread({"extract", archive, "zeros.bin", "-o", target}, peak);
  ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
  EXPECT_EQ(std::filesystem::file_size(target), kEntry);
  EXPECT_LT(peak, kPeakMiB) << "MiB resident extracting to a file";
  const TRunResult toDevice =
      MeasuredZipread({"extract", archive, "zeros.bin", "-o", "/dev/null"}, peak);
  EXPECT_EQ(toDevice.exitCode, 0) << toDevice.err;
  EXPECT_LT(peak, kPeakMiB) << "MiB resident extracting to /dev/null";
  // Extraction must not swap the device for a renamed temporary file, so /dev/null has to still be
  // a character device.
  struct stat st {};
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null was replaced";
  const TRunResult tested = MeasuredZipread({"test", archive}, peak);
  EXPECT_EQ(tested.exitCode, 0) << tested.err;
  EXPECT_LT(peak, kPeakMiB) << "MiB resident testing";
  // The folder should hold only the archive and the target; a third name is a leftover temporary
  // file.
  EXPECT_EQ(FolderNames(folder.Path()).size(), 2u) << "a temporary file was left behind";
}

TEST(ZipreadStream, AnExistingFileIsReplacedOnlyByAnEntryThatPassesItsChecks) {
  const ScratchDir folder;
  const std::string content(300000, 'x');
  ZipBuilder zb;
  zb.AddDeflated("good.bin", content);
  // Flipping one bit of the recorded CRC-32 lets the data inflate normally but fail its check.
  zb.AddDeflated("bad.bin", content).crc32 ^= 1;
  const std::string archive = folder / "a.zip";
  WriteFile(archive, zb.Build().bytes);
  const std::string target = folder / "out.bin";
  // This old content shows that a failed extraction leaves the target untouched.
  WriteFile(target, ToBytes("previous"));

  const TRunResult bad = Zipread({"extract", archive, "bad.bin", "-o", target});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("check sum"), std::string::npos) << bad.err;
  EXPECT_EQ(ReadFile(target), "previous");
  // On standard output, nothing of the entry may appear before its check passes.
  const TRunResult badOut = Zipread({"extract", archive, "bad.bin"});
  EXPECT_EQ(badOut.exitCode, 1);
  EXPECT_EQ(badOut.out, "");

  const TRunResult good = Zipread({"extract", archive, "good.bin", "-o", target});
  EXPECT_EQ(good.exitCode, 0) << good.err;
  EXPECT_EQ(ReadFile(target), content);
  EXPECT_EQ(FolderNames(folder.Path()).size(), 2u) << "a temporary file was left behind";
}

}  // namespace
}  // namespace lumen::test
