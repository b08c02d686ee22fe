// The ZIP writer: what it writes reads back through the reader with the same content, every
// recorded offset holds the record it names, Zip64 blocks appear exactly when asked or needed,
// and a streamed entry is never held whole.
#include "archive/zip_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/dir_array.h"
#include "archive/dir_item.h"
#include "archive/dir_manager.h"
#include "archive/zip_format.h"
#include "platform/stream.h"
#include "tests/archive/archiver_harness.h"
#include "tests/support/allocation_meter.h"
#include "tests/support/scratch_dir.h"

namespace lumen {
namespace {

using test::Bytes;

// Reads a little-endian 32-bit value starting at `at`.
uint32_t U32At(const Bytes& b, uint64_t at) {
  return static_cast<uint32_t>(b.at(at)) | static_cast<uint32_t>(b.at(at + 1)) << 8 |
         static_cast<uint32_t>(b.at(at + 2)) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}
uint16_t U16At(const Bytes& b, uint64_t at) {
  return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

// Xorshift gives a fixed sequence for each seed. `| 1` keeps the state from starting at zero,
// which xorshift would never leave. Of every three 64-byte runs, the first is raw noise and the
// next two are letters a to d.
Bytes Pattern(size_t n, uint32_t seed) {
  Bytes out(n);
  uint32_t x = seed | 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Runs of letters with some noise, so that deflate has work but does not simply store.
    out[i] = (i / 64) % 3 == 0 ? static_cast<uint8_t>(x) : static_cast<uint8_t>('a' + x % 4);
  }
  return out;
}

// Fields with only the name set; everything else keeps its default.
TZipEntryFields Named(std::string name) {
  TZipEntryFields f;
  f.name = std::move(name);
  return f;
}
// The same, with `tweak` changing the other fields before they are used.
template <typename Tweak>
TZipEntryFields Named(std::string name, Tweak tweak) {
  TZipEntryFields f = Named(std::move(name));
  tweak(f);
  return f;
}

struct Written {
  Bytes bytes;
  TZipLayout layout;
};

// One archive written by `build`, its bytes and layout.
Written Write(const std::function<void(TZipWriter&)>& build, const TZipFinish& finish = {}) {
  TMemoryStream out;
  TZipWriter writer(out);
  build(writer);
  Written w;
  // The bytes are copied only after Finish, so they hold what Finish writes too, including the
  // records its layout points to.
  w.layout = writer.Finish(finish);
  w.bytes.assign(out.Memory(), out.Memory() + out.Size());
  return w;
}

// Every position the layout names holds the record it names, and the end record's counts and
// directory place agree with the layout (or hold the Zip64 markers).
void ExpectLayoutMatchesBytes(const Written& w) {
  const Bytes& b = w.bytes;
  const TZipLayout& l = w.layout;
  EXPECT_EQ(l.size, b.size());
  for (const TZipEntryPlace& p : l.entries) {
    EXPECT_EQ(U32At(b, p.localOffset), kLocalHeaderSignature);
    // The data starts after the fixed local header and its variable parts: the name length is at
    // offset 26 and the extra length at 28.
    const uint64_t header =
        kLocalHeaderSize + U16At(b, p.localOffset + 26) + U16At(b, p.localOffset + 28);
    EXPECT_EQ(p.dataOffset, p.localOffset + header);
    // A descriptor offset of zero means the entry has none. Otherwise the descriptor must follow
    // the data at once, with the entry's CRC after its signature.
    if (p.descriptorOffset != 0) {
      EXPECT_EQ(p.descriptorOffset, p.dataOffset + p.dataSize);
      EXPECT_EQ(U32At(b, p.descriptorOffset), kDataDescriptorSignature);
      EXPECT_EQ(U32At(b, p.descriptorOffset + 4), p.crc32);
    }
    EXPECT_EQ(U32At(b, p.centralOffset), kCentralHeaderSignature);
    // The central header's CRC field lies 16 bytes in.
    EXPECT_EQ(U32At(b, p.centralOffset + 16), p.crc32);
  }
  EXPECT_EQ(U32At(b, l.endRecordOffset), kEndRecordSignature);
  // When Zip64 records are written, the Zip64 end record, its locator and the end record must
  // follow one another with no gap.
  const bool zip64 = l.zip64EndOffset != 0;
  if (zip64) {
    EXPECT_EQ(U32At(b, l.zip64EndOffset), kZip64EndRecordSignature);
    EXPECT_EQ(U32At(b, l.zip64LocatorOffset), kZip64LocatorSignature);
    EXPECT_EQ(l.zip64LocatorOffset, l.zip64EndOffset + kZip64EndRecordSize);
    EXPECT_EQ(l.endRecordOffset, l.zip64LocatorOffset + kZip64LocatorSize);
  }
  // Offset 10 holds the total entry count and offset 12 the directory size. With Zip64 both hold
  // the all-ones markers instead.
  const uint16_t count = U16At(b, l.endRecordOffset + 10);
  EXPECT_EQ(count, zip64 ? 0xFFFF : l.entries.size());
  EXPECT_EQ(U32At(b, l.endRecordOffset + 12), zip64 ? kZip64Marker32 : l.centralSize);
}

struct WriteCase {
  const char* label;
  // Adds the entries; each added entry's expected content goes into `contents`.
  std::function<void(TZipWriter&, std::vector<std::pair<std::string, Bytes>>&)> add;
  TZipFinish finish;
};

// Turns the bytes into the span form ZipExtraBlock takes.
std::span<const uint8_t> Span(const Bytes& b) {
  return b;
}

TEST(ZipWriter, WhatItWritesReadsBackWithEveryRecordWhereTheLayoutSays) {
  const Bytes text = Pattern(20000, 1);
  const Bytes noise = Pattern(3000, 7);
  using Contents = std::vector<std::pair<std::string, Bytes>>;
  TZipFinish withComment;
  withComment.comment = "archive comment";
  TZipFinish forcedZip64;
  forcedZip64.zip64 = TZip64Records::kAlways;
  const WriteCase cases[] = {
      {"StoredAndDeflated",
       [&](TZipWriter& w, Contents& c) {
         w.AddStored(Named("a/stored.bin"), text);
         w.AddDeflated(Named("a/deflated.txt"), text, 6);
         c = {{"a/stored.bin", text}, {"a/deflated.txt", text}};
       },
       withComment},
      {"StreamedFromStreams",
       [&](TZipWriter& w, Contents& c) {
         TMemoryStream source;
         source.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
         source.SetPosition(0);
         // Reads from the stream's position to its end. Moving to 100 afterwards makes the stored
         // entry the last 19900 bytes.
         w.AddDeflatedFrom(Named("streamed.txt"), source);
         source.SetPosition(100);
         w.AddStoredFrom(Named("tail.bin"), source);
         c = {{"streamed.txt", text}, {"tail.bin", Bytes(text.begin() + 100, text.end())}};
       },
       {}},
      {"DataDescriptorsAndZip64Entries",
       [&](TZipWriter& w, Contents& c) {
         w.AddDeflated(Named("described.txt", [](auto& f) { f.dataDescriptor = true; }), text);
         w.AddStored(Named("z64.bin", [](auto& f) { f.zip64 = TZip64Records::kAlways; }), noise);
         w.AddDeflated(Named("both.txt",
                             [](auto& f) {
                               f.zip64 = TZip64Records::kAlways;
                               f.dataDescriptor = true;
                             }),
                       noise);
         c = {{"described.txt", text}, {"z64.bin", noise}, {"both.txt", noise}};
       },
       forcedZip64},
      {"Utf8AndEightBitNamesWithExtraFieldsAndComments",
       [&](TZipWriter& w, Contents& c) {
         // These bytes are a UTF-8 name, marked as such by the flag.
         w.AddStored(Named("\xd0\xb6.txt", [](auto& f) { f.utf8Name = true; }), noise);
         // Windows-1251 "ж", read as CP866 without the flag.
         w.AddDeflated(Named("\xe6.txt",
                             [](auto& f) {
                               // The local and central extra blocks differ on purpose, so each
                               // header's own block is the one written.
                               f.localExtra = ZipExtraBlock(0xCAFE, Span(Bytes{1, 2, 3}));
                               f.centralExtra = ZipExtraBlock(0x7075, Span(Bytes(9, 0)));
                               f.comment = "entry comment";
                             }),
                       text);
         c = {{"\xd0\xb6.txt", noise}, {"\xe6.txt", text}};
       },
       {}},
      {"EmptyEntries",
       [&](TZipWriter& w, Contents& c) {
         w.AddStored(Named("empty.bin"), {});
         w.AddDeflated(Named("empty.txt"), {});
         c = {{"empty.bin", {}}, {"empty.txt", {}}};
       },
       {}},
  };
  for (const WriteCase& k : cases) {
    SCOPED_TRACE(k.label);
    Contents contents;
    const Written w = Write([&](TZipWriter& writer) { k.add(writer, contents); }, k.finish);
    ExpectLayoutMatchesBytes(w);
    test::OpenArchive archive(w.bytes);
    // Layout entries follow the order of adding, and each is paired with the directory item at the
    // same index.
    ASSERT_EQ(w.layout.entries.size(), contents.size());
    for (size_t i = 0; i < contents.size(); ++i) {
      const TZipEntryPlace& p = w.layout.entries[i];
      EXPECT_EQ(p.uncompressedSize, contents[i].second.size());
      EXPECT_EQ(p.crc32, test::ReferenceCrc32(std::string_view(
                             reinterpret_cast<const char*>(contents[i].second.data()),
                             contents[i].second.size())));
      const test::Extraction x = archive.Extract(
          archive.archiver().DirManager()->Directory().ItemAt(static_cast<int32_t>(i)).Name);
      EXPECT_FALSE(x.nativeError) << x.message;
      EXPECT_EQ(x.output, contents[i].second) << i;
    }
  }
}

// The 100-byte prefix always places the local header at 100. Counted, the central offset field (42
// bytes into the central header) holds 100 and the directory offset is absolute; not counted, 100
// is taken off both, giving 0. The reader must extract either way.
TEST(ZipWriter, PrefixOffsetsCountItOrNotAsAsked) {
  for (bool counted : {true, false}) {
    SCOPED_TRACE(counted);
    const Written w = Write([&](TZipWriter& writer) {
      writer.WritePrefix(Bytes(100, 0x90), counted);
      writer.AddStored(Named("x"), Bytes{1, 2, 3});
    });
    ExpectLayoutMatchesBytes(w);
    const uint64_t bias = counted ? 0 : 100;
    EXPECT_EQ(w.layout.entries[0].localOffset, 100u);
    EXPECT_EQ(U32At(w.bytes, w.layout.entries[0].centralOffset + 42), 100 - bias);
    EXPECT_EQ(U32At(w.bytes, w.layout.endRecordOffset + 16), w.layout.centralOffset - bias);
    test::OpenArchive archive(w.bytes);
    EXPECT_EQ(archive.Extract(u"x").output, (Bytes{1, 2, 3}));
  }
}

TEST(ZipWriter, Zip64BlocksAppearWhenAskedOrWhenAValueNeedsThem) {
  struct Case {
    const char* label;
    TZip64Records mode;
    uint64_t declaredSize;
    bool zip64;
  } cases[] = {
      {"SmallNotAsked", TZip64Records::kWhenNeeded, 10, false},
      {"AllOnesNeedsThem", TZip64Records::kWhenNeeded, 0xFFFFFFFF, true},
      {"Above32BitsNeedsThem", TZip64Records::kWhenNeeded, 0x123456789, true},
      {"Always", TZip64Records::kAlways, 10, true},
      {"NeverKeepsTheMarkerAsGiven", TZip64Records::kNever, 0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Written w = Write([&](TZipWriter& writer) {
      writer.AddRaw(Named("big",
                          [&](auto& f) {
                            f.uncompressedSize = c.declaredSize;
                            f.zip64 = c.mode;
                          }),
                    {});
    });
    const uint64_t central = w.layout.entries[0].centralOffset;
    const uint16_t extraLength = U16At(w.bytes, central + 30);
    // 28 is a 4-byte block header plus three 8-byte values.
    EXPECT_EQ(extraLength, c.zip64 ? 28 : 0);
    // The uncompressed size field lies 24 bytes into the central header.
    EXPECT_EQ(U32At(w.bytes, central + 24), c.zip64 ? kZip64Marker32 : c.declaredSize);
    if (c.zip64) {
      // The extra area starts after the fixed header and the 3-byte name "big".
      EXPECT_EQ(U16At(w.bytes, central + kCentralHeaderSize + 3), kZip64ExtraTag);
      test::OpenArchive archive(w.bytes);
      EXPECT_EQ(archive.archiver().DirManager()->Directory().ItemAt(0).UncompressedSizeValue(),
                c.declaredSize);
    }
  }
  // A size above 32 bits with Zip64 forbidden cannot be written, and the writer throws instead.
  EXPECT_THROW(Write([](TZipWriter& writer) {
                 writer.AddRaw(Named("big",
                                     [](auto& f) {
                                       f.uncompressedSize = 0x100000000;
                                       f.zip64 = TZip64Records::kNever;
                                     }),
                               {});
               }),
               std::length_error);
}

TEST(ZipWriter, StreamedZip64EntryGetsItsSizesInTheLocalBlock) {
  const Bytes text = Pattern(50000, 3);
  TMemoryStream source;
  source.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  source.SetPosition(0);
  const Written w = Write([&](TZipWriter& writer) {
    writer.AddDeflatedFrom(Named("s.txt", [](auto& f) { f.zip64 = TZip64Records::kAlways; }),
                           source);
  });
  const TZipEntryPlace& p = w.layout.entries[0];
  // Bytes 14 and 18 of the local header are the CRC and the compressed size. For a streamed Zip64
  // entry these are filled in the local header itself.
  EXPECT_EQ(U16At(w.bytes, p.localOffset + 4), 45);  // Zip64 needs version 4.5
  EXPECT_EQ(U32At(w.bytes, p.localOffset + 14), p.crc32);
  EXPECT_EQ(U32At(w.bytes, p.localOffset + 18), kZip64Marker32);
  // The Zip64 block follows the fixed header, the 5-byte name "s.txt" and the block's own header.
  // Only the low four bytes of each 8-byte size are read, which is enough for 50000.
  const uint64_t block = p.localOffset + kLocalHeaderSize + 5 + kExtraBlockHeaderSize;
  EXPECT_EQ(U32At(w.bytes, block), text.size());  // uncompressed first, then compressed
  EXPECT_EQ(U32At(w.bytes, block + 8), p.dataSize);
  test::OpenArchive archive(w.bytes);
  EXPECT_EQ(archive.Extract(u"s.txt").output, text);
}

TEST(ZipWriter, StreamedEntryIsNeverHeldWhole) {
  constexpr int64_t kSize = int64_t{48} << 20;
  test::ScratchDir dir;
  const std::string path = dir / "big.zip";
  const std::string sourcePath = dir / "big.bin";
  {
    TFileStream source(sourcePath, TFileMode::fmCreate);
    const Bytes piece = Pattern(size_t{1} << 20, 5);
    // 48 pieces of the same 1 MiB pattern make the 48 MiB source.
    for (int64_t written = 0; written < kSize; written += static_cast<int64_t>(piece.size())) {
      source.WriteBuffer(piece.data(), static_cast<int64_t>(piece.size()));
    }
  }
  for (bool deflate : {true, false}) {
    SCOPED_TRACE(deflate);
    uint64_t dataSize = 0;
    int64_t peak = 0;
    {
      TFileStream out(path, TFileMode::fmCreate);
      TFileStream source(sourcePath, TFileMode::fmOpenRead);
      TZipWriter writer(out);
      // The meter covers only the adding, so the peak reflects the streamed entry and not the
      // later Finish.
      test::TAllocationMeter meter;
      dataSize = (deflate ? writer.AddDeflatedFrom(Named("big.bin"), source, 1)
                          : writer.AddStoredFrom(Named("big.bin"), source))
                     .dataSize;
      peak = meter.PeakBytes();
      writer.Finish();
    }
    // Two pieces of 256 KiB (input and output) and the headers; zlib's own state is malloc'd.
    EXPECT_LT(peak, 1 << 20);
    if (deflate) {
      // Each MiB repeats the same pattern and most of it is letter runs, so deflate at level 1
      // must still come out smaller than the source.
      EXPECT_LT(dataSize, static_cast<uint64_t>(kSize));
    }
    TFileStream in(path, TFileMode::fmOpenRead);
    TZipArchiver archiver;
    archiver.SetName("ZipArchiver1");
    archiver.OpenFromStream(in);
    TDiscardStream sink;
    archiver.ExtractEntryTo(u"big.bin", sink);  // raises unless size and CRC-32 match
    EXPECT_EQ(sink.Size(), kSize);
  }
}

}  // namespace
}  // namespace lumen
