// Loading the directory of archives built byte by byte, each showing one way the reader must
// cope: where the end record is, what lies before and after the archive, Zip64 records, name
// encodings, damaged or lying directories, and the rebuild from local headers.
#include "archive/dir_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/za_exception.h"
#include "archive/zip_archiver.h"
#include "platform/exceptions.h"
#include "tests/support/zip_builder.h"

namespace lumen {
namespace {

using test::Bytes;
using test::ZipBuilder;
using test::ZipEntry;
using test::ZipLayout;

// Owns everything a test's manager is built from. Members are destroyed in reverse order of
// declaration, so dm goes first. Holding each part through unique_ptr keeps its address fixed when
// an Opened is returned by value from Prepare or Load.
struct Opened {
  std::unique_ptr<TMemoryStream> stream;
  std::unique_ptr<TZipArchiver> archiver;
  std::unique_ptr<TZADirManager> dm;

  // Each call asks the manager afresh, so it sees the directory as it stands after LoadDirectory
  // or after renames.
  TZADirArray& dir() { return dm->Directory(); }
  std::vector<std::u16string> names() {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < dir().Count(); ++i) out.push_back(dir().ItemAt(i).Name);
    return out;
  }
};

// A manager over the bytes, not yet loaded.
Opened Prepare(const Bytes& bytes, bool oemNames = true, bool repair = true) {
  Opened o;
  o.stream = test::MakeStream(bytes);
  o.archiver = std::make_unique<TZipArchiver>();
  // The OEM-names option decides how names without the UTF-8 flag are decoded. See
  // NamesFollowTheOemRuleAndTheirOwnEncoding.
  o.archiver->Options().SetOEMFileNames(oemNames);
  // With repair off, a failure while reading the central directory reaches the caller instead of
  // starting a rebuild from local headers.
  o.archiver->SetRepairDirectory(repair);
  o.dm = std::make_unique<TZADirManager>(*o.stream, *o.archiver, false);
  return o;
}

Opened Load(const Bytes& bytes, bool oemNames = true, bool repair = true) {
  Opened o = Prepare(bytes, oemNames, repair);
  o.dm->LoadDirectory();
  return o;
}

// The native code of the EZAException that loading raises, or -1 for none / another exception.
int LoadFailureCode(const Bytes& bytes, bool repair = true) {
  // OEM names stay on here; only the repair switch varies between callers.
  Opened o = Prepare(bytes, true, repair);
  try {
    o.dm->LoadDirectory();
  } catch (const EZAException& e) {
    return e.NativeError();
  }
  // Reached only when LoadDirectory returns normally. An exception of any type other than
  // EZAException propagates out of this helper and fails the calling test.
  return -1;
}

ZipBuilder ThreeEntries() {
  ZipBuilder zb;
  // 3000 'r' characters plus "end" make 3003 bytes, the uncompressed size checked below.
  zb.AddDeflated("readme.txt", std::string(3000, 'r') + "end");
  zb.AddFolder("docs/");
  zb.AddStored("docs/notes.txt", "notes");
  return zb;
}

const std::vector<std::u16string> kThreeNames = {u"readme.txt", u"docs/", u"docs/notes.txt"};

TEST(DirManager, StreamsWithoutZipDataFailWithCode35) {
  // The third string is split in two because a hex escape takes every hex digit after it. Written
  // as one literal, "\x04" followed by "0123…" would form a single oversized escape. The split
  // leaves 16 bytes: a local signature with no room for the header after it.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty stream", {}},
      {"text", test::ToBytes("This is not an archive, just some text.\n")},
      {"a signature without room for a header", test::ToBytes("abcPK\x03\x04"
                                                              "0123456789")},
      {"a lone end record signature", test::ToBytes("PK\x05\x06")},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LoadFailureCode(bytes), 35);
  }
}

TEST(DirManager, PlainArchiveLoadsEveryFieldAndTheNameIndex) {
  ZipBuilder zb = ThreeEntries();
  zb.Entries()[2].comment = "entry comment";
  // An extra block with tag 0x7875 and six data bytes. Both the tag and the bytes must come back
  // unchanged through ExtraFields.
  zb.Entries()[2].centralExtra = test::ExtraBlockBytes(0x7875, {1, 4, 0, 0, 0, 0});
  zb.SetComment("archive comment");
  const ZipLayout z = zb.Build();
  Opened o = Load(z.bytes);
  ASSERT_EQ(o.names(), kThreeNames);
  EXPECT_EQ(o.dm->StubSize(), 0);
  EXPECT_FALSE(o.dm->IsZip64());
  EXPECT_EQ(o.dm->DirectoryOffset(), static_cast<int64_t>(z.centralOffset));
  EXPECT_EQ(o.dm->ArchiveComment(), "archive comment");
  EXPECT_EQ(o.dm->EndRecord().TotalEntries, 3);
  const TDirItem& readme = o.dir().ItemAt(0);
  const auto& e0 = zb.Entries()[0];
  EXPECT_EQ(readme.Method, 8);
  EXPECT_EQ(readme.ActualMethod, 8);
  EXPECT_EQ(readme.Crc32, e0.crc32);
  EXPECT_EQ(readme.CompressedSize, e0.compressedSize);
  EXPECT_EQ(readme.UncompressedSize, 3003u);
  EXPECT_EQ(readme.LocalHeaderOffset, 0u);
  EXPECT_EQ(o.dir().ItemAt(1).ExternalAttributes, 0x10u);
  const TDirItem& notes = o.dir().ItemAt(2);
  EXPECT_EQ(notes.LocalHeaderOffset, z.localOffsets[2]);
  EXPECT_EQ(notes.Comment, "entry comment");
  const std::vector<ExtraBlock> blocks(notes.ExtraFields.begin(), notes.ExtraFields.end());
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].Tag, 0x7875);
  EXPECT_EQ(Bytes(blocks[0].Data, blocks[0].Data + blocks[0].Size), (Bytes{1, 4, 0, 0, 0, 0}));
  int32_t index = -1;
  // Lookup ignores case, so the mixed-case full path still finds index 2.
  EXPECT_TRUE(o.dir().FindName(u"DOCS/Notes.TXT", index));
  EXPECT_EQ(index, 2);
  // A bare file name does not match an entry stored under a folder path. A miss sets the index to
  // -1.
  EXPECT_FALSE(o.dir().FindName(u"notes.txt", index));
  EXPECT_EQ(index, -1);
  EXPECT_EQ(o.dm->ZipStream().Size(), static_cast<int64_t>(z.bytes.size()));  // nothing written
}

TEST(DirManager, ArchiveOfOnlyAnEndRecord) {
  for (size_t prefix : {0u, 100u}) {
    SCOPED_TRACE(prefix);
    ZipBuilder zb;
    // With no entries, the directory offset is 0 and the stub is every byte before the end record:
    // 0 or 100 bytes of spaces.
    zb.SetPrefix(Bytes(prefix, 0x20));
    Opened o = Load(zb.Build().bytes);
    EXPECT_EQ(o.dir().Count(), 0);
    EXPECT_EQ(o.dm->StubSize(), static_cast<int64_t>(prefix));
    EXPECT_EQ(o.dm->DirectoryOffset(), 0);
  }
}

TEST(DirManager, EndRecordIsFoundWithinTheLastBytesOnly) {
  // Longest comment: still found. Bytes after the record: found while the record starts within
  // the last 65,600 bytes, otherwise the directory is rebuilt from the local headers.
  struct Case {
    const char* name;
    size_t commentLength;
    size_t trailerLength;
    bool found;
  };
  // The end record is 22 bytes long. 22 + 65,578 trailing bytes = 65,600, which is just within
  // reach, while 65,579 is one byte too many. 60,000 + 22 + 5,578 is also exactly 65,600.
  const std::vector<Case> cases = {
      {"65,535-byte comment", 65535, 0, true},
      {"65,578 bytes after the record", 0, 65578, true},
      {"65,579 bytes after the record", 0, 65579, false},
      {"comment and trailer just fitting", 60000, 5578, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZipBuilder zb = ThreeEntries();
    zb.SetComment(std::string(c.commentLength, 'c'));
    zb.SetTrailer(Bytes(c.trailerLength, 0x00));
    const ZipLayout z = zb.Build();
    Opened o = Load(z.bytes);
    EXPECT_EQ(o.names(), kThreeNames);
    // When the end record is not found, the directory is rebuilt and its offset is reported as the
    // stream's size, with no archive comment.
    const int64_t expectedOffset =
        c.found ? static_cast<int64_t>(z.centralOffset) : static_cast<int64_t>(z.bytes.size());
    EXPECT_EQ(o.dm->DirectoryOffset(), expectedOffset);
    EXPECT_EQ(o.dm->ArchiveComment().size(), c.found ? c.commentLength : 0u);
  }
}

TEST(DirManager, PlausibleEndRecordInsideTheCommentWins) {
  // An end record for an empty archive, quoted in the comment; it is nearer the end and passes.
  Bytes fake;
  // The bytes form a complete end record: the signature, four zero counts, a zero directory size
  // and offset, and a 3-byte comment "xyz". That makes 25 bytes in all.
  test::PutU32(fake, 0x06054b50);
  for (int k = 0; k < 4; ++k) test::PutU16(fake, 0);
  test::PutU32(fake, 0);
  test::PutU32(fake, 0);
  test::PutU16(fake, 3);
  test::PutBytes(fake, "xyz");
  ZipBuilder zb = ThreeEntries();
  zb.SetComment("quoted: " + std::string(fake.begin(), fake.end()));
  Opened o = Load(zb.Build().bytes);
  EXPECT_EQ(o.dir().Count(), 0);
  EXPECT_EQ(o.dm->ArchiveComment(), "xyz");

  // The same bytes with an implausible count (more on this disk than in total) are skipped.
  test::SetU16(fake, 8, 1);
  ZipBuilder zb2 = ThreeEntries();
  zb2.SetComment("quoted: " + std::string(fake.begin(), fake.end()));
  Opened o2 = Load(zb2.Build().bytes);
  EXPECT_EQ(o2.names(), kThreeNames);
}

TEST(DirManager, PrefixIsMeasuredAndOffsetsCorrectedOnlyWhenTheyDoNotCountIt) {
  for (bool offsetsCountPrefix : {true, false}) {
    SCOPED_TRACE(offsetsCountPrefix ? "offsets count the prefix" : "offsets start at the archive");
    ZipBuilder zb = ThreeEntries();
    Bytes prefix(1000);
    // The byte value is i * 31 + 7 truncated to 8 bits. For example, i = 9 gives 286, which is
    // stored as 30.
    for (size_t i = 0; i < prefix.size(); ++i) prefix[i] = static_cast<uint8_t>(i * 31 + 7);
    zb.SetPrefix(prefix, offsetsCountPrefix);
    const ZipLayout z = zb.Build();
    Opened o = Load(z.bytes);
    ASSERT_EQ(o.names(), kThreeNames);
    EXPECT_EQ(o.dm->StubSize(), 1000);
    // Files point at their real headers either way; the folder keeps what was stored.
    EXPECT_EQ(o.dir().ItemAt(0).LocalHeaderOffset, z.localOffsets[0]);
    EXPECT_EQ(o.dir().ItemAt(2).LocalHeaderOffset, z.localOffsets[2]);
    // When the offsets do not count the prefix, the folder's stored offset is 1000 less than where
    // its header really lies. It is kept as stored, while the files' offsets are corrected.
    const uint32_t storedFolderOffset =
        static_cast<uint32_t>(z.localOffsets[1] - (offsetsCountPrefix ? 0 : 1000));
    EXPECT_EQ(o.dir().ItemAt(1).LocalHeaderOffset, storedFolderOffset);
  }
}

TEST(DirManager, FirstEntryWithoutDataBehindALaterOneSetsTheStub) {
  // The directory lists an empty file first although its local header comes second.
  ZipBuilder zb;
  zb.AddStored("data.bin", "some data");
  zb.AddStored("empty.txt", "");
  ZipLayout z = zb.Build();
  ZipBuilder reordered;
  // Add returns the new entry, so storedOffset can override what Build would write. The central
  // offsets then point into z's layout, not r's.
  reordered.Add(zb.Entries()[1]).storedOffset = static_cast<uint32_t>(z.localOffsets[1]);
  reordered.Add(zb.Entries()[0]).storedOffset = static_cast<uint32_t>(z.localOffsets[0]);
  // Lay the local headers out as in z and put the reordered directory after them.
  ZipLayout r = reordered.Build();
  // Joins z's local headers with r's central directory and end record.
  Bytes bytes(z.bytes.begin(), z.bytes.begin() + static_cast<ptrdiff_t>(z.centralOffset));
  bytes.insert(bytes.end(), r.bytes.begin() + static_cast<ptrdiff_t>(r.centralOffset),
               r.bytes.end());
  // The end record here has no comment, so its 4-byte directory offset sits at offset 16 of the 22
  // bytes, which is 6 from the end. It still holds r's value until this patch.
  test::SetU32(bytes, bytes.size() - 6, static_cast<uint32_t>(z.centralOffset));
  Opened o = Load(bytes);
  ASSERT_EQ(o.names(), (std::vector<std::u16string>{u"empty.txt", u"data.bin"}));
  // The stub is expected to equal the second local header's position. That same amount is then
  // added to both stored offsets, so data.bin, stored at 0, reads as x.
  const int64_t x = static_cast<int64_t>(z.localOffsets[1]);
  EXPECT_EQ(o.dm->StubSize(), x);
  EXPECT_EQ(o.dir().ItemAt(0).LocalHeaderOffset, z.localOffsets[1] + x);
  EXPECT_EQ(o.dir().ItemAt(1).LocalHeaderOffset, z.localOffsets[0] + x);
}

TEST(DirManager, DamagedOrLyingDirectoriesAreRebuiltFromLocalHeaders) {
  struct Case {
    const char* name;
    std::function<Bytes(const ZipLayout&)> damage;
  };
  const std::vector<Case> cases = {
      {"directory cut short in the middle",
       [](const ZipLayout& z) {
         // Keeps the local headers and the first half of the directory, then puts the original end
         // record straight after it. The record's offset and size no longer match what follows.
         Bytes b(z.bytes.begin(),
                 z.bytes.begin() + static_cast<ptrdiff_t>(z.centralOffset + z.centralSize / 2));
         b.insert(b.end(), z.bytes.begin() + static_cast<ptrdiff_t>(z.endRecordOffset),
                  z.bytes.end());
         return b;
       }},
      {"end record claims one entry too many",
       [](const ZipLayout& z) {
         Bytes b = z.bytes;
         // Offsets 8 and 10 of the end record hold the entry counts on this disk and in total.
         test::SetU16(b, z.endRecordOffset + 8, 4);
         test::SetU16(b, z.endRecordOffset + 10, 4);
         return b;
       }},
      {"65,535 entries without Zip64 records",
       [](const ZipLayout& z) {
         Bytes b = z.bytes;
         test::SetU16(b, z.endRecordOffset + 8, 0xFFFF);
         test::SetU16(b, z.endRecordOffset + 10, 0xFFFF);
         return b;
       }},
      {"directory size reaching before the stream",
       [](const ZipLayout& z) {
         Bytes b = z.bytes;
         // Offset 12 is the directory size. Counted back from the end record, a size of
         // endRecordOffset + 10 would start the directory 10 bytes before the stream.
         test::SetU32(b, z.endRecordOffset + 12, static_cast<uint32_t>(z.endRecordOffset + 10));
         return b;
       }},
      {"no end record at all",
       [](const ZipLayout& z) {
         return Bytes(z.bytes.begin(), z.bytes.begin() + static_cast<ptrdiff_t>(z.endRecordOffset));
       }},
  };
  ZipBuilder zb;
  // Contents of 0xFF bytes make any header read from the wrong place claim huge lengths.
  zb.AddStored("readme.txt", std::string(400, '\xFF'));
  zb.AddFolder("docs/");
  zb.AddStored("docs/notes.txt", std::string(300, '\xFF'));
  const ZipLayout z = zb.Build();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes b = c.damage(z);
    Opened o = Load(b);
    EXPECT_EQ(o.names(), kThreeNames);
    // A rebuilt directory reports its offset as the stream's size.
    EXPECT_EQ(o.dm->DirectoryOffset(), static_cast<int64_t>(b.size()));
    ASSERT_EQ(o.dir().Count(), 3);
    EXPECT_EQ(o.dir().ItemAt(0).LocalHeaderOffset, 0u);
    EXPECT_EQ(o.dir().ItemAt(0).CompressedSize, 400u);
    // Rebuilt entries carry 0x20 for files and 0x10 for folders as their external attributes.
    EXPECT_EQ(o.dir().ItemAt(0).ExternalAttributes, 0x20u);
    EXPECT_EQ(o.dir().ItemAt(1).ExternalAttributes, 0x10u);
    EXPECT_EQ(o.dir().ItemAt(2).LocalHeaderOffset, z.localOffsets[2]);
  }
}

TEST(DirManager, WithoutRepairTheDirectoryFailureReachesTheCaller) {
  ZipBuilder zb = ThreeEntries();
  ZipLayout z = zb.Build();
  test::SetU16(z.bytes, z.endRecordOffset + 8, 4);
  test::SetU16(z.bytes, z.endRecordOffset + 10, 4);
  Opened o = Prepare(z.bytes, true, false);
  EXPECT_THROW(o.dm->LoadDirectory(), EReadError);

  // Sizes that add up to more than the stream are refused.
  ZipBuilder big = ThreeEntries();
  // A compressed size near 2 GiB, in an archive of a few kilobytes.
  big.Entries()[2].compressedSize = 0x7FFFFFFF;
  EXPECT_EQ(LoadFailureCode(big.Build().bytes, false), 57);
  // With repair on, the same bytes load with no EZAException.
  EXPECT_EQ(LoadFailureCode(big.Build().bytes, true), -1);
}

TEST(DirManager, ImpossibleEntryCountsDoNotAllocateUpFront) {
  // A tiny stream whose Zip64 end record claims four billion entries.
  ZipBuilder zb;
  zb.AddStored("a.txt", "a");
  zb.SetZip64();
  ZipLayout z = zb.Build();
  // In the Zip64 end record, the 8-byte fields at offsets 24 and 32 hold the entry counts on this
  // disk and in total. Each is set to 0xFFFFFFFF: four 0xFF bytes, then four zeros, little-endian.
  for (size_t field : {24u, 32u}) {
    for (int k = 0; k < 8; ++k) z.bytes[z.zip64EndOffset + field + k] = k < 4 ? 0xFF : 0x00;
  }
  Opened o = Prepare(z.bytes, true, false);
  EXPECT_THROW(o.dm->LoadDirectory(), EReadError);
  // Capacity stays at most 1000 even though the record claims over four billion entries.
  EXPECT_LE(o.dir().Capacity(), 1000);

  Opened repaired = Load(z.bytes);
  EXPECT_EQ(repaired.names(), (std::vector<std::u16string>{u"a.txt"}));
}

TEST(DirManager, NamesFollowTheOemRuleAndTheirOwnEncoding) {
  struct Case {
    const char* name;
    std::string stored;
    uint16_t flags;
    bool oem;
    std::u16string expected;
  };
  const std::vector<Case> cases = {
      {"OEM bytes, flag clear, OEM names on", "\x8E\xA0", 0, true, u"\u041E\u0430"},
      {"OEM bytes, flag set, OEM names on", "\x8E\xA0", 0x0800, true, u"\u040B\u00A0"},
      {"OEM bytes, flag clear, OEM names off", "\x8E\xA0", 0, false, u"\u040B\u00A0"},
      {"OEM bytes, flag set, OEM names off", "\x8E\xA0", 0x0800, false, u"\u040B\u00A0"},
      {"UTF-8 with flag", "\xD0\x9F\xD1\x80\xD0\xB8.txt", 0x0800, true, u"\u041F\u0440\u0438.txt"},
      {"UTF-8 without flag, OEM names off", "\xD0\x9F\xD1\x80\xD0\xB8.txt", 0, false,
       u"\u041F\u0440\u0438.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZipBuilder zb;
    zb.AddStored(c.stored, "x").flags = c.flags;
    Opened o = Load(zb.Build().bytes, c.oem);
    EXPECT_EQ(o.names(), (std::vector<std::u16string>{c.expected}));
  }
}

TEST(DirManager, UnicodeNameBlockReplacesTheNameOnlyWithItsSignature) {
  const std::u16string unicodeName = u"\u65E5\u672C/\u0444\u0430\u0439\u043B.txt";
  ZipBuilder zb;
  // Only a block with the default signature replaces the name. The second entry's other signature
  // keeps "kept.txt", and the third entry, built with an extra argument of 40, keeps "short.txt"
  // as well.
  zb.AddStored("fallback.txt", "1").centralExtra = test::UnicodeNameBlock(unicodeName);
  zb.AddStored("kept.txt", "2").centralExtra = test::UnicodeNameBlock(u"ignored", 0x5843554F);
  zb.AddStored("short.txt", "3").centralExtra = test::UnicodeNameBlock(u"abc", 0x5843554E, 40);
  Opened o = Load(zb.Build().bytes);
  EXPECT_EQ(o.names(), (std::vector<std::u16string>{unicodeName, u"kept.txt", u"short.txt"}));
  int32_t index = -1;
  // The name index is built from the replacement name and ignores case beyond ASCII: Cyrillic
  // capitals still find index 0, while the stored name no longer matches.
  EXPECT_TRUE(o.dir().FindName(u"\u65E5\u672C/\u0424\u0410\u0419\u041B.TXT", index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(o.dir().FindName(u"fallback.txt", index));
}

TEST(DirManager, SameNameInAnotherCaseFindsTheLastEntry) {
  ZipBuilder zb;
  zb.AddStored("Setup.EXE", "first");
  zb.AddStored("setup.exe", "second");
  Opened o = Load(zb.Build().bytes);
  int32_t index = -1;
  // Both names lower to the same key, and the index answers with the later entry, 1. The item
  // itself keeps the name as stored.
  ASSERT_TRUE(o.dir().FindName(u"SETUP.exe", index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(o.dir().ItemAt(0).Name, u"Setup.EXE");
}

TEST(DirManager, TwoEmptyNamesFailWithCode59FromBothPaths) {
  ZipBuilder zb;
  zb.AddStored("", "a");
  zb.AddStored("", "b");
  const Bytes bytes = zb.Build().bytes;
  EXPECT_EQ(LoadFailureCode(bytes, false), 59);  // the central directory's own failure
  EXPECT_EQ(LoadFailureCode(bytes, true), 59);   // dropped, then the rebuild meets it again
}

TEST(DirManager, Zip64RecordsGiveCountPositionAnd64BitValues) {
  ZipBuilder zb = ThreeEntries();
  // kAlways writes Zip64 values for these three entries. The fourth entry relies on all-ones
  // markers in its 32-bit fields instead.
  for (auto& e : zb.Entries()) e.zip64 = TZip64Records::kAlways;
  ZipEntry huge;
  huge.name = "huge.bin";
  huge.uncompressedSize = 0xFFFFFFFF;
  huge.compressedSize = 0xFFFFFFFF;
  // Disk 0xFFFF is the marker that sends the disk number to the Zip64 block, whose stored
  // 0x00020001 gives 1.
  huge.diskNumberStart = 0xFFFF;
  huge.zip64 = TZip64Records::kNever;  // the all-ones sizes are the markers, as written
  huge.centralExtra = test::Zip64ExtraBlock({0x123456789ull, 0x100000001ull}, 0x00020001);
  zb.Add(huge);
  zb.SetZip64();
  zb.SetPrefix(Bytes(64, 0x00));
  const ZipLayout z = zb.Build();
  // Both Zip64 modes must read the records identically; the mode does not change loading.
  for (auto mode : {zmDisabled, zmAlways}) {
    Opened o = Prepare(z.bytes);
    o.archiver->SetZip64Mode(mode);
    o.dm->LoadDirectory();
    EXPECT_TRUE(o.dm->IsZip64());
    ASSERT_EQ(o.dir().Count(), 4);
    EXPECT_EQ(o.dm->DirectoryOffset(), static_cast<int64_t>(z.centralOffset));
    EXPECT_EQ(o.dm->StubSize(), 64);
    const TDirItem& readme = o.dir().ItemAt(0);
    EXPECT_TRUE(readme.HasZip64Info);
    // The 32-bit field keeps the marker as read, while the Value accessor returns the 64-bit
    // figure.
    EXPECT_EQ(readme.CompressedSize, 0xFFFFFFFFu);
    EXPECT_EQ(readme.CompressedSizeValue(), zb.Entries()[0].compressedSize);
    EXPECT_EQ(readme.UncompressedSizeValue(), 3003u);
    // 64 is the prefix length: the first local header follows it directly.
    EXPECT_EQ(readme.LocalHeaderOffsetValue(), 64u);
    EXPECT_EQ(o.dir().ItemAt(2).LocalHeaderOffsetValue(), z.localOffsets[2]);
    const TDirItem& h = o.dir().ItemAt(3);
    EXPECT_EQ(h.UncompressedSizeValue(), 0x123456789ull);
    EXPECT_EQ(h.CompressedSizeValue(), 0x100000001ull);
    EXPECT_EQ(h.DiskNumberStartValue(), 1u);  // the low half of the stored 32-bit number
  }
}

TEST(DirManager, Zip64LocatorWithoutItsEndRecord) {
  ZipBuilder zb = ThreeEntries();
  zb.SetZip64();
  const ZipLayout z = zb.Build();
  // The Zip64 locator is 20 bytes long and sits directly before the end record. The Zip64 end
  // record's offset is at byte 8 of the locator.
  const size_t locator = z.endRecordOffset - 20;
  Bytes wrongSignature = z.bytes;
  // Changing the last byte of the Zip64 end record's signature makes loading fail with code 40.
  wrongSignature[z.zip64EndOffset + 3] = 0x07;
  EXPECT_EQ(LoadFailureCode(wrongSignature), 40);
  Bytes offsetNearTheEnd = z.bytes;
  // Replaces the low 32 bits of that offset with a point 30 bytes from the stream's end, where no
  // full Zip64 end record fits.
  test::SetU32(offsetNearTheEnd, locator + 8, static_cast<uint32_t>(z.bytes.size() - 30));
  Opened o = Prepare(offsetNearTheEnd);
  EXPECT_THROW(o.dm->LoadDirectory(), EReadError);
  // The same archive behind a prefix that its offsets do not count: the locator misses.
  ZipBuilder prefixed = ThreeEntries();
  prefixed.SetZip64().SetPrefix(Bytes(500, 0x01), false);
  EXPECT_EQ(LoadFailureCode(prefixed.Build().bytes), 40);
}

TEST(DirManager, AesBlockNamesTheMethodBelowTheStrongEncryptionVersion) {
  struct Case {
    uint16_t versionNeeded;
    uint8_t strength;
    uint16_t actualMethod;
    TZACryptoAlgorithm algorithm;
  };
  // With version 51, the strength picks the algorithm. An unknown strength of 9 leaves it at
  // caPkzipClassic. Version 0x4114 leaves the method at 99 and the algorithm unchanged.
  const std::vector<Case> cases = {
      {51, 1, 8, caAES_128},           {51, 2, 8, caAES_192}, {51, 3, 0, caAES_256},
      {51, 9, 8, caPkzipClassic},  // unknown strength leaves the algorithm
      {0x4114, 3, 99, caPkzipClassic},
  };
  for (const auto& c : cases) {
    // Combines version and strength into one tag per case: 51 and 3 trace as 5103.
    SCOPED_TRACE(c.versionNeeded * 100 + c.strength);
    ZipBuilder zb;
    ZipEntry& e = zb.AddStored("secret.txt", "0123456789");
    e.method = 99;
    e.flags = 0x0001;
    e.versionNeeded = c.versionNeeded;
    // Where the expected actual method is 99, the block still names deflate (8). This shows that
    // the version alone keeps the method from being replaced.
    e.centralExtra = test::AesExtraBlock(c.strength, c.actualMethod == 99 ? 8 : c.actualMethod);
    Opened o = Load(zb.Build().bytes);
    const TDirItem& item = o.dir().ItemAt(0);
    EXPECT_EQ(item.Method, 99);
    EXPECT_EQ(item.ActualMethod, c.actualMethod);
    EXPECT_EQ(item.CryptoAlgorithm, c.algorithm);
  }
}

TEST(DirManager, LastVolumeAloneIsReadWithoutMeasuringAStub) {
  ZipBuilder zb = ThreeEntries();
  zb.SetPrefix(Bytes(300, 0x11));
  // Disk numbers of 1 mark a single later volume. No stub is measured, and offsets are read as
  // stored, so the first header's offset includes the 300-byte prefix.
  zb.EndRecord().diskNumber = 1;
  zb.EndRecord().directoryDisk = 1;
  Opened o = Load(zb.Build().bytes);
  EXPECT_EQ(o.names(), kThreeNames);
  EXPECT_EQ(o.dm->StubSize(), 0);
  EXPECT_EQ(o.dir().ItemAt(0).LocalHeaderOffset, 300u);
}

TEST(DirManager, RebuiltNamesAreOemOnlyWhenAnEndRecordWasSeen) {
  // OEM bytes "\x8E\xA0" are "\u041E\u0430" from CP866 and "\u040B\u00A0" from CP1251; rebuilt
  // names never go through UTF-8 detection and end at their first zero byte.
  ZipBuilder zb;
  zb.AddStored("\x8E\xA0", "x");
  zb.AddStored(std::string("cut\0tail", 8), "y");
  zb.AddStored("\xD0\x9F", "z").flags = 0x0800;
  ZipLayout z = zb.Build();
  // Cutting at the end record leaves no end record, which forces a rebuild.
  const Bytes noEndRecord(z.bytes.begin(),
                          z.bytes.begin() + static_cast<ptrdiff_t>(z.endRecordOffset));
  Opened without = Load(noEndRecord);
  // "cut\0tail" ends at its zero byte. "\xD0\x9F" is read the same way as OEM bytes even though
  // its UTF-8 flag is set.
  EXPECT_EQ(without.names(),
            (std::vector<std::u16string>{u"\u040B\u00A0", u"cut", u"\u0420\u045F"}));
  Bytes wrappedCount = z.bytes;
  // Counts of 0xFFFF with no Zip64 records also force a rebuild, but this time an end record was
  // seen. The first name is therefore read the other way.
  test::SetU16(wrappedCount, z.endRecordOffset + 8, 0xFFFF);
  test::SetU16(wrappedCount, z.endRecordOffset + 10, 0xFFFF);
  Opened with = Load(wrappedCount);
  EXPECT_EQ(with.dm->DirectoryOffset(), static_cast<int64_t>(wrappedCount.size()));
  EXPECT_EQ(with.names(), (std::vector<std::u16string>{u"\u041E\u0430", u"cut", u"\u0420\u045F"}));
}

TEST(DirManager, RebuildTakesSizesFromDataDescriptors) {
  ZipBuilder zb;
  // The data descriptor holds the CRC-32 and sizes after the data. Rebuilding must take them from
  // there.
  zb.AddDeflated("streamed.txt", std::string(5000, 's')).dataDescriptor = true;
  zb.AddStored("plain.txt", "plain");
  ZipLayout z = zb.Build();
  // Cutting at the central directory removes both the directory and the end record.
  const Bytes noDirectory(z.bytes.begin(),
                          z.bytes.begin() + static_cast<ptrdiff_t>(z.centralOffset));
  Opened o = Load(noDirectory);
  ASSERT_EQ(o.names(), (std::vector<std::u16string>{u"streamed.txt", u"plain.txt"}));
  const TDirItem& s = o.dir().ItemAt(0);
  EXPECT_EQ(s.Crc32, zb.Entries()[0].crc32);
  EXPECT_EQ(s.CompressedSize, zb.Entries()[0].compressedSize);
  EXPECT_EQ(s.UncompressedSize, 5000u);
  EXPECT_EQ(s.ExternalAttributes, 0x20u);
  EXPECT_EQ(o.dir().ItemAt(1).UncompressedSize, 5u);
}

TEST(DirManager, DamagedBytesAnywhereEndInALoadOrAnArchiverOrReadError) {
  // Every byte of a small archive with all the record kinds, changed in turn, and every cut: the
  // load either succeeds with a consistent name index or fails with the archiver's or the
  // stream's own exception, never anything else.
  ZipBuilder zb;
  zb.AddDeflated("readme.txt", "hello hello hello").centralExtra =
      test::UnicodeNameBlock(u"\u0444.txt");
  zb.AddStored("b.bin", "bb").dataDescriptor = true;
  zb.Entries()[1].zip64 = TZip64Records::kAlways;
  zb.AddFolder("dir/");
  zb.SetZip64().SetPrefix(Bytes(40, 0x33)).SetComment("comment");
  const Bytes good = zb.Build().bytes;
  // Each byte is changed three ways: to 0x00, to 0xFF, and with its low bit flipped. The archive
  // is also cut before each byte. Every input is then loaded with repair on and off, making 8
  // loads per byte.
  std::vector<Bytes> inputs;
  for (size_t i = 0; i < good.size(); ++i) {
    for (uint8_t v : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(good[i] ^ 0x01)}) {
      Bytes b = good;
      b[i] = v;
      inputs.push_back(std::move(b));
    }
    inputs.emplace_back(good.begin(), good.begin() + static_cast<ptrdiff_t>(i));
  }
  int loaded = 0;
  for (size_t k = 0; k < inputs.size(); ++k) {
    for (bool repair : {true, false}) {
      Opened o = Prepare(inputs[k], true, repair);
      try {
        o.dm->LoadDirectory();
      } catch (const EZAException&) {
        continue;
      } catch (const EReadError&) {
        continue;
      }
      ++loaded;
      const TZAHashedStringList& index = o.dir().NameIndex();
      // After any successful load, the name index must hold one key per item, each the lowered
      // item name.
      ASSERT_EQ(index.Count(), o.dir().Count()) << k;
      for (int32_t i = 0; i < o.dir().Count(); ++i) {
        ASSERT_EQ(index.Strings(i), LowerName(o.dir().ItemAt(i).Name)) << k;
      }
      EXPECT_LE(o.dm->DirectoryOffset(), static_cast<int64_t>(inputs[k].size()));
    }
  }
  EXPECT_GT(loaded, 0);
}

TEST(DirArray, RenamesKeepLookupsAtTheHighestIndexOfEachName) {
  // Renames out of loading order: an entry is re-keyed only while it is the last of its name, and
  // may then fall in below a higher entry of its new name.
  TZADirArray d;
  d.SetCount(4);
  // Initial lookups: "a" answers 2 (the last of A and a), "b" answers 1, and the empty name
  // answers 3.
  const std::vector<std::u16string> names = {u"A", u"b", u"a", u""};
  for (int32_t i = 0; i < 4; ++i) d.SetItemName(i, names[static_cast<size_t>(i)]);
  struct Step {
    int32_t index;
    std::u16string name;
    int code;  // 0: renamed
    std::vector<std::pair<std::u16string, int32_t>> lookups;
  };
  // Renaming 3 frees the empty name and moves "b" to 3. Renaming 1 then fails with 59 because 1 is
  // no longer the last "b". Renaming 0 to "c" leaves "c" at 2 until 2 is renamed to "z", after
  // which "c" falls back to 0.
  const std::vector<Step> steps = {
      {3, u"B", 0, {{u"b", 3}, {u"", -1}}},
      {1, u"c", 59, {{u"b", 3}}},  // "b" answers with 3, not 1
      {2, u"C", 0, {{u"a", 0}, {u"c", 2}}},
      {0, u"c", 0, {{u"a", -1}, {u"c", 2}}},
      {2, u"z", 0, {{u"c", 0}, {u"z", 2}, {u"b", 3}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.index);
    int code = 0;
    try {
      d.SetItemName(s.index, s.name);
    } catch (const EZAException& e) {
      code = e.NativeError();
    }
    EXPECT_EQ(code, s.code);
    for (const auto& [name, expected] : s.lookups) {
      // Starts at -2 so that an untouched result stays distinct from the -1 a miss sets.
      int32_t found = -2;
      d.FindName(name, found);
      // The name's length is printed because std::ostream has no output for std::u16string.
      EXPECT_EQ(found, expected) << "lookup of " << name.size() << " units";
    }
  }
  for (int32_t i = 0; i < d.Count(); ++i)
    EXPECT_EQ(d.NameIndex().Strings(i), LowerName(d.ItemAt(i).Name));
}

TEST(DirArray, GrowsInStepsAndRangeChecks) {
  TZADirArray d;
  d.SetCount(1);
  // The capacity grows in steps: 1 item reserves 1000, 1001 items reserve 3000, and 20000 items
  // reserve exactly 20000.
  EXPECT_EQ(d.Capacity(), 1000);
  d.SetCount(1001);
  EXPECT_EQ(d.Capacity(), 3000);
  d.SetCount(20000);
  EXPECT_EQ(d.Capacity(), 20000);
  d.ItemAt(5).Crc32 = 7;
  d.SetCount(3);
  d.SetCount(6);
  EXPECT_EQ(d.ItemAt(5).Crc32, 0u);  // items given up come back empty
  EXPECT_EQ(d.GetItem(0).Crc32, 0u);
  // Both -1 and the current count of 6 lie just outside the valid range 0 to 5.
  const std::vector<std::pair<int32_t, int>> outside = {{-1, 0}, {6, 0}};
  for (const auto& [index, unused] : outside) {
    try {
      d.GetItem(index);
      ADD_FAILURE() << "GetItem " << index;
    } catch (const EZAException& e) {
      EXPECT_EQ(e.NativeError(), 2);
      // GetItem fails with code 2 and a message that starts "Index out of bounds". ItemAt uses
      // code 3.
      EXPECT_EQ(e.Message().rfind("Index out of bounds", 0), 0u) << e.Message();
    }
    try {
      d.ItemAt(index);
      ADD_FAILURE() << "ItemAt " << index;
    } catch (const EZAException& e) {
      EXPECT_EQ(e.NativeError(), 3);
    }
  }
  d.SetCount(0);
  // Setting the count to zero releases the storage.
  EXPECT_EQ(d.Capacity(), 0);
}

}  // namespace
}  // namespace lumen
