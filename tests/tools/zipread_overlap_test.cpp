// zipread test and entries that share bytes: many central entries pointing at one compressed
// stream (a few hundred kilobytes that would decode to 128 GiB), a local header hidden inside
// another entry's data, an entry starting in the central directory. Such entries fail before any
// of their data is decoded, which the summary's byte count shows; sound archives still pass.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/zip_builder.h"
#include "tests/tools/tool_runner.h"

namespace lumen::test {
namespace {

std::string Save(const ScratchDir& folder, const std::string& name, const Bytes& bytes) {
  WriteTextFile(folder / name, std::string(bytes.begin(), bytes.end()));
  return folder / name;
}

// One deflated entry of size zero bytes, and count - 1 more central entries that point at its
// local header: each, extracted, inflates the whole stream again.
Bytes SharedStreamArchive(size_t count, size_t size) {
  ZipBuilder builder;
  const ZipEntry first = builder.AddDeflated("0.bin", std::string(size, '\0'));
  for (size_t i = 1; i < count; ++i) {
    ZipEntry sharer = first;
    sharer.name = std::to_string(i) + ".bin";
    sharer.data.clear();
    sharer.storedOffset = 0;
    builder.Add(sharer);
  }
  return builder.Build().bytes;
}

std::string Summary(size_t failed, size_t total, uint64_t bytes) {
  return "zipread: " + std::to_string(failed) + " of " + std::to_string(total) +
         " entries failed; " + std::to_string(bytes) + " bytes extracted in all\n";
}

TEST(ZipreadOverlapTest, EntriesSharingOneStreamFailWithoutDecodingAnything) {
  struct Case {
    size_t entries;
    size_t size;
  };
  // 2,000 entries of 64 MiB each declare 128 GiB; decoding them would take minutes.
  const Case cases[] = {{3, 1 << 20}, {2000, 64u << 20}};
  const ScratchDir folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries");
    const std::string archive = Save(folder, "shared.zip", SharedStreamArchive(c.entries, c.size));
    // Every entry is named with the first other entry sharing its bytes.
    std::string expected;
    for (size_t i = 0; i < c.entries; ++i) {
      expected += std::to_string(i) + ".bin\toverlapping: shares bytes with entry " +
                  (i == 0 ? "2" : "1") + " (possible zip bomb), not extracted\n";
    }
    const TRunResult tested = Zipread({"test", archive});
    EXPECT_EQ(tested.exitCode, 1);
    ASSERT_EQ(tested.out, expected);  // a reader that inflates each entry would take minutes
    EXPECT_EQ(tested.err, Summary(c.entries, c.entries, 0));
  }
  // extract takes one entry as the updater would: bounded by its declared size.
  const TRunResult one =
      Zipread({"extract", Save(folder, "small.zip", SharedStreamArchive(3, 1000)), "-i", "2"});
  EXPECT_EQ(one.exitCode, 0) << one.err;
  EXPECT_EQ(one.out, std::string(1000, '\0'));
}

TEST(ZipreadOverlapTest, AHeaderInsideAnotherEntrysDataOrInTheDirectoryFails) {
  const std::string inner = std::string(5000, 'x') + "inner";
  ZipBuilder innerBuilder;
  innerBuilder.AddDeflated("inner.bin", inner);
  const ZipLayout innerLayout = innerBuilder.Build();
  const Bytes innerLocal(
      innerLayout.bytes.begin(),
      innerLayout.bytes.begin() + static_cast<std::ptrdiff_t>(innerLayout.centralOffset));

  // outer.bin stores inner.bin's local header and data; inner.bin's central entry points there.
  ZipBuilder builder;
  builder.AddStored("before.txt", "untouched");
  builder.AddStored("outer.bin", std::string(innerLocal.begin(), innerLocal.end()));
  ZipEntry hidden = innerBuilder.Entries()[0];
  hidden.data.clear();
  builder.Add(hidden);
  builder.AddStored("after.txt", "untouched too");
  builder.AddStored("in-directory.txt", "misplaced");
  ZipLayout layout = builder.Build();
  builder.Entries()[2].storedOffset = static_cast<uint32_t>(layout.localOffsets[1] + 30 + 9);
  builder.Entries()[4].storedOffset = static_cast<uint32_t>(layout.centralOffset);
  layout = builder.Build();

  const ScratchDir folder;
  const TRunResult tested = Zipread({"test", Save(folder, "hidden.zip", layout.bytes)});
  EXPECT_EQ(tested.exitCode, 1);
  EXPECT_EQ(tested.out,
            "before.txt\tok\n"
            "outer.bin\toverlapping: shares bytes with entry 3 (possible zip bomb), not extracted\n"
            "inner.bin\toverlapping: shares bytes with entry 2 (possible zip bomb), not extracted\n"
            "after.txt\tok\n"
            "in-directory.txt\toverlapping: starts inside the central directory, not extracted\n");
  EXPECT_EQ(tested.err, Summary(3, 5, 9 + 13));  // the two sound entries only
}

// Ranges that touch without sharing a byte, a data descriptor after the data, folders and empty
// entries (whose offsets the reader leaves uncorrected for a prefix), and a prefix the offsets do
// not count: none of it is overlap.
TEST(ZipreadOverlapTest, SoundLayoutsStillTestOk) {
  ZipBuilder builder;
  builder.AddFolder("folder/");
  builder.AddDeflated("folder/a.txt", std::string(3000, 'a'));
  builder.AddStored("folder/empty.txt", "");
  builder.AddStored("folder/b.txt", "bee").dataDescriptor = true;
  builder.AddFolder("other/");
  builder.AddStored("other/c.txt", "sea");
  const ScratchDir folder;
  for (const bool prefixCounted : {true, false}) {
    SCOPED_TRACE(prefixCounted ? "offsets count the prefix" : "offsets do not count the prefix");
    builder.SetPrefix(Bytes(700, 0x90), prefixCounted);
    const TRunResult tested = Zipread({"test", Save(folder, "sound.zip", builder.Build().bytes)});
    EXPECT_EQ(tested.exitCode, 0) << tested.out << tested.err;
    EXPECT_EQ(tested.out,
              "folder/\tok\nfolder/a.txt\tok\nfolder/empty.txt\tok\nfolder/b.txt\tok\n"
              "other/\tok\nother/c.txt\tok\n");
    EXPECT_EQ(tested.err, "");
  }
}

}  // namespace
}  // namespace lumen::test
