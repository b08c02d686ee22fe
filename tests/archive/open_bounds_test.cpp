// What opening an archive may cost, stated as counts: the bytes it holds at its peak against the
// archive's size, and the chain steps its name lookups take against the number of entries. The
// archives are the shapes that once cost thousands of times their size or quadratic time: local
// headers nested inside each other's names, extra areas of empty blocks, and names that all share
// one value of the archive's published name hash.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/dir_manager.h"
#include "archive/name_index.h"
#include "archive/zip_archiver.h"
#include "platform/codepage.h"
#include "tests/support/allocation_meter.h"
#include "tests/support/zip_builder.h"

namespace lumen {
namespace {

using test::Bytes;
using test::PutU16;
using test::PutU32;
using test::ZipBuilder;
using test::ZipLayout;

constexpr int64_t kMiB = int64_t{1} << 20;

// Local headers every 30 bytes, each declaring a 65,535-byte name that holds the headers after it,
// then filler. No byte is zero, so each name would decode whole; the compressed size that has no
// zero byte either is 0x01010101, so the stream is just longer than that. There is no end record.
Bytes NestedHeaders(int count) {
  Bytes b;
  for (int i = 0; i < count; ++i) {
    PutU32(b, 0x04034b50);
    PutU16(b, 0x0114);      // version needed
    PutU16(b, 0x0101);      // flags: encrypted, no data descriptor
    PutU16(b, 0x0101);      // method
    PutU32(b, 0x01010101);  // time and date
    PutU32(b, 0x01010101);  // CRC-32
    PutU32(b, 0x01010101);  // compressed size
    PutU32(b, 0x01010101);  // uncompressed size
    PutU16(b, 0xFFFF);      // name length
    PutU16(b, 0x0101);      // extra length: 257
  }
  b.resize(0x01010101 + 1, 'x');
  return b;
}

// Entries whose central extra area is all empty blocks: 16,383 of them in the longest area.
Bytes EmptyExtraBlocks(int entries) {
  Bytes area;
  for (int k = 0; k < 16383; ++k) {
    PutU16(area, 0xCAFE);
    PutU16(area, 0);
  }
  ZipBuilder zb;
  for (int i = 0; i < entries; ++i) zb.AddStored("e" + std::to_string(i), "").centralExtra = area;
  return zb.Build().bytes;
}

// Many small entries, each name distinct, with nameLength bytes per name.
ZipLayout SmallEntries(int entries, size_t nameLength) {
  ZipBuilder zb;
  for (int i = 0; i < entries; ++i) {
    std::string name = std::to_string(i);
    name.resize(std::max(nameLength, name.size()), 'n');
    zb.AddStored(name, "");
  }
  return zb.Build();
}

Bytes WithoutDirectory(const ZipLayout& z) {
  return Bytes(z.bytes.begin(), z.bytes.begin() + static_cast<ptrdiff_t>(z.centralOffset));
}

struct Loaded {
  int32_t entries = 0;
  int64_t peakBytes = 0;
};

Loaded Open(const Bytes& bytes) {
  const std::unique_ptr<TMemoryStream> stream = test::MakeStream(bytes);
  TZipArchiver archiver;
  archiver.Options().SetOEMFileNames(true);
  Loaded out;
  {
    const test::TAllocationMeter meter;
    archiver.OpenFromStream(*stream);
    out.peakBytes = meter.PeakBytes();
  }
  out.entries = archiver.DirManager()->Directory().Count();
  return out;
}

TEST(OpenBounds, PeakMemoryIsASmallMultipleOfTheArchive) {
  struct Case {
    const char* name;
    std::function<Bytes()> make;
    int32_t entries;
    int64_t factor;  // peak at most factor x size + 1 MiB
  };
  const std::vector<Case> cases = {
      // The headers inside the first one's name are part of it.
      {"local headers nested in each other's names", [] { return NestedHeaders(500); }, 1, 1},
      {"empty extra blocks", [] { return EmptyExtraBlocks(64); }, 64, 2},
      // Each entry costs its item and index slots, a few hundred bytes, however short it is.
      {"small entries", [] { return SmallEntries(30000, 1).bytes; }, 30000, 12},
      {"small entries, rebuilt", [] { return WithoutDirectory(SmallEntries(30000, 1)); }, 30000,
       12},
      // A name is held twice, as stored and lower-cased, two bytes per unit each.
      {"1,000-byte names, rebuilt", [] { return WithoutDirectory(SmallEntries(2000, 1000)); }, 2000,
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.make();
    const Loaded loaded = Open(bytes);
    const auto size = static_cast<int64_t>(bytes.size());
    EXPECT_EQ(loaded.entries, c.entries);
    EXPECT_LE(loaded.peakBytes, c.factor * size + kMiB);
  }
}

TEST(OpenBounds, AnArchiveInMemoryIsSearchedWhereItLies) {
  // A small archive after 1 MiB of other bytes, with and without its directory: finding the end
  // record and scanning for local headers read the memory in place, so opening holds what the
  // entries need and no copy of the bytes searched.
  test::ZipBuilder zb;
  zb.AddStored("a.txt", "alpha");
  zb.AddStored("b.txt", "beta");
  zb.SetPrefix(Bytes(size_t{1} << 20, 0x90));
  const ZipLayout z = zb.Build();
  for (const Bytes& bytes : {z.bytes, WithoutDirectory(z)}) {
    const Loaded loaded = Open(bytes);
    EXPECT_EQ(loaded.entries, 2);
    EXPECT_LT(loaded.peakBytes, 16 << 10);
  }
}

// Names X + X where X has 16 units: the rotation by 2 bits per unit comes full circle, so the
// published hash of every such name is 0, the value of the empty name too.
std::string CollidingName(int i) {
  std::string half = std::to_string(i);
  half.insert(0, 16 - half.size(), '0');
  return half + half;
}

TEST(OpenBounds, LookupStepsGrowLinearlyWhateverTheNamesHash) {
  constexpr int kEntries = 20000;
  ASSERT_EQ(TZAStringHash(1).HashOf(AnsiToWide(CollidingName(123))), 0u);
  const std::vector<std::pair<const char*, std::function<std::string(int)>>> namings = {
      {"colliding names", CollidingName},
      {"ordinary names", [](int i) { return "dir/file" + std::to_string(i) + ".txt"; }},
  };
  for (const auto& [naming, nameOf] : namings) {
    ZipBuilder zb;
    for (int i = 0; i < kEntries; ++i) zb.AddStored(nameOf(i), "");
    const ZipLayout z = zb.Build();
    for (bool rebuilt : {false, true}) {
      SCOPED_TRACE(std::string(naming) + (rebuilt ? ", rebuilt" : ""));
      const std::unique_ptr<TMemoryStream> stream =
          test::MakeStream(rebuilt ? WithoutDirectory(z) : z.bytes);
      TZipArchiver archiver;
      archiver.OpenFromStream(*stream);
      const TZADirArray& directory = archiver.DirManager()->Directory();
      ASSERT_EQ(directory.Count(), kEntries);
      // One lookup per entry while loading; each should meet about one node.
      EXPECT_LE(directory.LookupSteps(), 2u * kEntries);
      for (int i : {0, kEntries / 2, kEntries - 1}) {
        int32_t found = -1;
        EXPECT_TRUE(directory.FindName(AnsiToWide(nameOf(i)), found));
        EXPECT_EQ(found, i);
      }
      int32_t found = 0;
      EXPECT_FALSE(directory.FindName(u"", found));
      EXPECT_EQ(found, -1);
    }
  }
}

}  // namespace
}  // namespace lumen
