// The entry reader on its own: an entry whose data lies in memory (inflated by our decoder, with
// or without progress asked) gives the same outcome and the same bytes as one read from a stream
// (inflated by zlib), in memory and in a sink that is not, on intact, damaged, cut, over-long and
// trailing-data streams; and its hooks and sinks end an extraction with the outcome they stand for.
#include "archive/entry_reader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "archive/zip_archiver.h"
#include "tests/archive/archiver_harness.h"
#include "tests/support/zip_builder.h"

namespace {
std::atomic<uint64_t> inflateCalls{0};
}

// Counts zlib inflate calls made from this program, then lets zlib inflate.
extern "C" int inflate(z_streamp strm, int flush) {
  using Inflate = int (*)(z_streamp, int);
  static const auto real = reinterpret_cast<Inflate>(dlsym(RTLD_NEXT, "inflate"));
  ++inflateCalls;
  return real(strm, flush);
}

namespace lumen {
namespace {

using test::BigEndian;
using test::Bytes;
using test::ZipBuilder;
using test::ZipEntry;

// A sink that keeps the bytes but not where the decoder can write them in place.
class VectorSink : public TEntrySink {
 public:
  bool Write(const uint8_t* bytes, int64_t count) override {
    if (count > refuseAfter - static_cast<int64_t>(bytes_.size())) return false;
    bytes_.insert(bytes_.end(), bytes, bytes + count);
    return true;
  }
  Bytes bytes_;
  int64_t refuseAfter = INT64_MAX;
};

std::string Content(size_t size) {
  std::string s;
  uint32_t x = 12345;
  while (s.size() < size) {
    x = x * 1103515245 + 12345;
    s += "line " + std::to_string(x % 5000) + (x % 7 == 0 ? " of text\n" : ";");
  }
  s.resize(size);
  return s;
}

struct Result {
  TEntryOutcome outcome;
  Bytes bytes;
  bool operator==(const Result&) const = default;
};

void PrintTo(const Result& r, std::ostream* os) {
  *os << "outcome " << static_cast<int>(r.outcome) << ", " << r.bytes.size() << " bytes";
}

enum class Sink { kMemory, kVector };

// An archive stream of a class the reader does not read in place: its data goes to zlib in chunks.
class ChunkedArchiveStream : public TMemoryStream {};

Result Extract(const Bytes& archiveBytes, Sink kind, bool streaming, bool inPlace = true) {
  ChunkedArchiveStream chunked;
  chunked.WriteBuffer(archiveBytes.data(), static_cast<int64_t>(archiveBytes.size()));
  test::OpenArchive archive(archiveBytes);
  TZipArchiver chunkedArchiver;
  chunkedArchiver.OpenFromStream(chunked);
  TEntryHooks hooks;
  if (streaming) hooks.progress = [](int64_t, int64_t) { return true; };
  TEntryReader reader(inPlace ? static_cast<TStream&>(archive.stream()) : chunked,
                      inPlace ? *archive.archiver().DirManager() : *chunkedArchiver.DirManager());
  if (kind == Sink::kMemory) {
    TMemoryStream out;
    TStreamSink sink(out);
    const TEntryOutcome outcome = reader.Extract(0, sink, hooks);
    return {outcome, test::StreamBytes(out)};
  }
  VectorSink sink;
  const TEntryOutcome outcome = reader.Extract(0, sink, hooks);
  return {outcome, sink.bytes_};
}

// A fixed-Huffman block: 'a', then length symbol 286 with distance 1, then the block's end. zlib
// refuses symbol 286; a looser decoder would read it as a length of 258.
Bytes FixedBlockWithLengthSymbol286() {
  return {0x4B, 0x1C, 0x03, 0x00};
}

struct ReaderCase {
  const char* label;
  size_t size;
  std::function<void(ZipEntry&, const std::string&)> damage;
  TEntryOutcome expected;
};

void PrintTo(const ReaderCase& c, std::ostream* os) {
  *os << c.label;
}

void Append(ZipEntry& e, const Bytes& more) {
  e.data.insert(e.data.end(), more.begin(), more.end());
  e.compressedSize = static_cast<uint32_t>(e.data.size());
}

uint32_t Adler(const std::string& s) {
  return static_cast<uint32_t>(adler32(adler32(0, nullptr, 0),
                                       reinterpret_cast<const Bytef*>(s.data()),
                                       static_cast<uInt>(s.size())));
}

const ReaderCase kReaderCases[] = {
    {"Intact", 1000, [](ZipEntry&, const std::string&) {}, TEntryOutcome::kIntact},
    {"IntactOverSeveralPieces", 3 << 20, [](ZipEntry&, const std::string&) {},
     TEntryOutcome::kIntact},
    {"ThreeBytesAfterTheData", 5000,
     [](ZipEntry& e, const std::string&) {
       Append(e, {1, 2, 3});
     },
     TEntryOutcome::kIntact},
    {"MatchingAdlerThenMore", 5000,
     [](ZipEntry& e, const std::string& c) {
       Append(e, BigEndian(Adler(c)));
       Append(e, Bytes(10, 0x55));
     },
     TEntryOutcome::kIntact},
    {"FourOtherBytesAfterTheData", 5000,
     [](ZipEntry& e, const std::string&) {
       Append(e, {1, 2, 3, 4});
     },
     TEntryOutcome::kDamaged},
    {"CutInHalf", 2 << 20,
     [](ZipEntry& e, const std::string&) {
       e.data.resize(e.data.size() / 2);
       e.compressedSize = static_cast<uint32_t>(e.data.size());
     },
     TEntryOutcome::kDamaged},
    {"DeclaresOneByteLess", 3 << 20, [](ZipEntry& e, const std::string&) { --e.uncompressedSize; },
     TEntryOutcome::kDamaged},
    {"DeclaresOneByteMore", 5000, [](ZipEntry& e, const std::string&) { ++e.uncompressedSize; },
     TEntryOutcome::kDamaged},
    {"DeclaresFarMore", 5000,
     [](ZipEntry& e, const std::string&) { e.uncompressedSize = 0x7FFFFFFF; },
     TEntryOutcome::kDamaged},
    {"FlippedByte", 3 << 20,
     [](ZipEntry& e, const std::string&) { e.data[e.data.size() / 3] ^= 4; },
     TEntryOutcome::kDamaged},
    {"WrongCrc", 5000, [](ZipEntry& e, const std::string&) { e.crc32 ^= 1; },
     TEntryOutcome::kDamaged},
    {"LengthSymbol286", 0,
     [](ZipEntry& e, const std::string&) {
       e.data = FixedBlockWithLengthSymbol286();
       e.compressedSize = static_cast<uint32_t>(e.data.size());
       e.uncompressedSize = 259;
       e.crc32 = 0;
     },
     TEntryOutcome::kDamaged},
};

class EntryReaderWays : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(EntryReaderWays, OneStepAndStreamingGiveTheSameOutcomeAndBytes) {
  const ReaderCase& c = GetParam();
  const std::string content = Content(c.size);
  ZipBuilder zb;
  c.damage(zb.AddDeflated("entry.bin", content), content);
  const Bytes bytes = zb.Build().bytes;
  for (const Sink kind : {Sink::kMemory, Sink::kVector}) {
    SCOPED_TRACE(kind == Sink::kMemory ? "memory sink" : "vector sink");
    const Result streamed = Extract(bytes, kind, true);
    EXPECT_EQ(streamed.outcome, c.expected);
    EXPECT_EQ(Extract(bytes, kind, false), streamed);
    EXPECT_EQ(Extract(bytes, kind, true, false), streamed);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EntryReaderWays, ::testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.label); });

// An entry whose data lies in memory is inflated by our decoder, with progress asked or not; zlib
// takes only data read from a stream, piece by piece.
TEST(EntryReader, DataInMemoryIsInflatedWithoutZlib) {
  const std::string content = Content(3 << 20);
  ZipBuilder zb;
  zb.AddDeflated("entry.bin", content);
  const Bytes bytes = zb.Build().bytes;
  inflateCalls = 0;
  EXPECT_EQ(Extract(bytes, Sink::kMemory, false).outcome, TEntryOutcome::kIntact);
  EXPECT_EQ(Extract(bytes, Sink::kVector, true).outcome, TEntryOutcome::kIntact);
  EXPECT_EQ(inflateCalls.load(), 0u);
  EXPECT_EQ(Extract(bytes, Sink::kMemory, true, false).outcome, TEntryOutcome::kIntact);
  EXPECT_GE(inflateCalls.load(), 3u);
}

TEST(EntryReader, HooksAndSinksEndTheExtractionWithTheirOutcome) {
  const std::string content = Content(200000);
  ZipBuilder zb;
  zb.AddDeflated("entry.bin", content);
  ZipEntry encrypted;
  encrypted.name = "locked.bin";
  encrypted.flags = 1;
  encrypted.data = Bytes(40, 7);
  encrypted.compressedSize = 40;
  encrypted.uncompressedSize = 28;
  zb.Add(encrypted);
  ZipEntry deflate64 = encrypted;
  deflate64.name = "d64.bin";
  deflate64.flags = 0;
  deflate64.method = 9;
  zb.Add(deflate64);
  test::OpenArchive archive(zb.Build().bytes);
  TEntryReader reader(archive.stream(), *archive.archiver().DirManager());

  TEntryHooks stopAtOnce;
  stopAtOnce.progress = [](int64_t, int64_t) { return false; };
  VectorSink sink;
  EXPECT_EQ(reader.Extract(0, sink, stopAtOnce), TEntryOutcome::kCancelled);
  EXPECT_TRUE(sink.bytes_.empty());

  TEntryHooks none;
  VectorSink full;
  full.refuseAfter = 1000;
  EXPECT_EQ(reader.Extract(0, full, none), TEntryOutcome::kCancelled);

  int asked = 0;
  TEntryHooks declining;
  declining.password = "wrong";
  declining.askPassword = [&asked](const std::u16string& name, std::string&) {
    EXPECT_EQ(name, u"locked.bin");
    return ++asked < 3;
  };
  VectorSink locked;
  EXPECT_EQ(reader.Extract(1, locked, declining), TEntryOutcome::kSkipped);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(reader.Extract(2, locked, none), TEntryOutcome::kDeflate64);
  EXPECT_TRUE(locked.bytes_.empty());
  EXPECT_THROW(RaiseEntryFailure(TEntryOutcome::kDeflate64), EZAException);
}

}  // namespace
}  // namespace lumen
