// Deterministic sample data and the archives built around it for the extraction benchmarks.
#include "bench/bench_archives.h"

#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "archive/zip_format.h"
#include "archive/zip_writer.h"

namespace lumen::bench {

namespace {

constexpr size_t kSampleSize = size_t{256} << 20;

class XorShift {
 public:
  uint32_t Next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 17;
    x_ ^= x_ << 5;
    return x_;
  }

 private:
  uint32_t x_ = 0x2545F491u;
};

constexpr std::array<std::string_view, 24> kWords = {
    "the",     "update",  "archive", "entry", "server", "version", "file",   "release",
    "install", "courier", "lumen",   "check", "digest", "window",  "stream", "progress",
    "of",      "and",     "to",      "a",     "in",     "is",      "data",   "size"};

void AppendText(Bytes& out, size_t n, XorShift& rng) {
  const size_t end = std::min(out.size() + n, kSampleSize);
  size_t column = 0;
  while (out.size() < end) {
    const std::string_view w = kWords[rng.Next() % kWords.size()];
    for (char c : w) {
      if (out.size() < end) out.push_back(static_cast<uint8_t>(c));
    }
    column += w.size() + 1;
    if (out.size() < end) out.push_back(column > 72 ? '\n' : ' ');
    if (column > 72) column = 0;
  }
}

void AppendRecords(Bytes& out, size_t n, XorShift& rng) {
  const size_t end = std::min(out.size() + n, kSampleSize);
  uint32_t counter = rng.Next() & 0xFFFF;
  while (out.size() < end) {
    counter += 1 + (rng.Next() & 7);
    const uint32_t fields[4] = {counter, rng.Next() & 0xFF, 0x00400000u + (counter << 4), 0};
    for (uint32_t f : fields) {
      for (int b = 0; b < 4 && out.size() < end; ++b)
        out.push_back(static_cast<uint8_t>(f >> (8 * b)));
    }
  }
}

void AppendRandom(Bytes& out, size_t n, XorShift& rng) {
  const size_t end = std::min(out.size() + n, kSampleSize);
  while (out.size() < end) out.push_back(static_cast<uint8_t>(rng.Next() >> 24));
}

void ToStream(const Bytes& bytes, TMemoryStream& stream) {
  stream.SetSize(0);
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
}

// The entry is deflated straight into the archive's stream, so the sample is held once.
void BuildSingle(SingleEntryArchive& archive, const std::string& name, uint16_t method,
                 const Bytes& sample = SampleData(), int level = Z_DEFAULT_COMPRESSION) {
  archive.stream.SetSize(0);
  archive.stream.Reserve(static_cast<int64_t>(sample.size()) + (1 << 20));
  TZipWriter writer(archive.stream);
  TZipEntryFields fields;
  fields.name = name;
  const TZipEntryPlace& place = method == kMethodDeflate
                                    ? writer.AddDeflated(std::move(fields), sample, level)
                                    : writer.AddStored(std::move(fields), sample);
  archive.dataOffset = static_cast<int64_t>(place.dataOffset);
  archive.dataSize = static_cast<int64_t>(place.dataSize);
  archive.crc32 = place.crc32;
  writer.Finish();
  archive.stream.SetPosition(0);
  archive.name = name;
}

}  // namespace

const Bytes& SampleData() {
  static const Bytes data = [] {
    Bytes d;
    d.reserve(kSampleSize);
    XorShift rng;
    // Pieces of 4 to 132 KiB: half text, three tenths records, a fifth incompressible.
    while (d.size() < kSampleSize) {
      const size_t piece = 4096 + (rng.Next() % (128 * 1024));
      const uint32_t kind = rng.Next() % 10;
      if (kind < 5) {
        AppendText(d, piece, rng);
      } else if (kind < 8) {
        AppendRecords(d, piece, rng);
      } else {
        AppendRandom(d, piece, rng);
      }
    }
    return d;
  }();
  return data;
}

SingleEntryArchive& DeflateArchive() {
  static SingleEntryArchive archive;
  static const bool built = (BuildSingle(archive, "data/sample.bin", 8), true);
  (void)built;
  return archive;
}

SingleEntryArchive& StoredArchive() {
  static SingleEntryArchive archive;
  static const bool built = (BuildSingle(archive, "data/sample.bin", 0), true);
  (void)built;
  return archive;
}

const Bytes& ExecutableData() {
  static const Bytes data = [] {
    const char* named = std::getenv("LUMEN_BENCH_EXECUTABLE");
    const std::string path = named != nullptr ? named : "/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1";
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }();
  return data;
}

SingleEntryArchive& ExecutableArchive() {
  static SingleEntryArchive archive;
  static const bool built =
      (BuildSingle(archive, "bin/libpayload.so", 8, ExecutableData(), 9), true);
  (void)built;
  return archive;
}

std::string NameAt(int32_t i) {
  char name[64];
  std::snprintf(name, sizeof name, "Program/Module%03d/Resource_%06d.dat", i % 977, i);
  return name;
}

namespace {

// kManyEntries empty stored entries named nameAt(i): more than the classic end record can count,
// so the Zip64 end record carries the count.
void BuildManyEntries(std::string (*nameAt)(int32_t), TMemoryStream& stream) {
  stream.SetSize(0);
  TZipWriter writer(stream);
  TZipEntryFields fields;
  for (int32_t i = 0; i < kManyEntries; ++i) {
    fields.name = nameAt(i);
    writer.AddRaw(fields, {});
  }
  writer.Finish();
  stream.SetPosition(0);
}

}  // namespace

TMemoryStream& ManyEntriesArchive() {
  static TMemoryStream stream;
  static const bool built = (BuildManyEntries(NameAt, stream), true);
  (void)built;
  return stream;
}

std::string CollidingNameAt(int32_t i) {
  char half[17];
  std::snprintf(half, sizeof half, "%016d", i);
  return std::string(half) + half;
}

TMemoryStream& CollidingNamesArchive() {
  static TMemoryStream stream;
  static const bool built = (BuildManyEntries(CollidingNameAt, stream), true);
  (void)built;
  return stream;
}

TMemoryStream& NestedHeadersStream() {
  // Version 0x0114; flags 0x0101 (encrypted, no data descriptor); method, time, date, CRC-32 and
  // both sizes all ones in every byte (0x01010101 is the smallest compressed size without a zero
  // byte, and below the stream's size); name length 65,535; extra length 257.
  static constexpr uint8_t kHeader[30] = {
      0x50, 0x4B, 0x03, 0x04, 0x14, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
      0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0xFF, 0xFF, 0x01, 0x01};
  static TMemoryStream stream;
  static const bool built = [] {
    Bytes bytes;
    bytes.reserve(kNestedStreamSize + 30);
    // The last name and extra area fit in the stream: a header whose extra area the stream cuts
    // is a read error, which would end the rebuild.
    while (bytes.size() + sizeof kHeader + 0xFFFF + 0x101 < kNestedStreamSize) {
      bytes.insert(bytes.end(), std::begin(kHeader), std::end(kHeader));
    }
    bytes.resize(kNestedStreamSize, 'x');
    ToStream(bytes, stream);
    return true;
  }();
  (void)built;
  return stream;
}

TMemoryStream& PlainStreamWithoutDirectory() {
  static TMemoryStream stream;
  static const bool built = [] {
    Bytes data;
    data.reserve(60000);
    XorShift rng;
    // Never finished: the entries are cut where the stream ends, and no directory follows.
    TZipWriter writer(stream);
    for (int32_t i = 0; stream.Size() < static_cast<int64_t>(kNestedStreamSize); ++i) {
      TZipEntryFields fields;
      fields.name = NameAt(i);
      data.clear();
      AppendRandom(data, 60000, rng);
      fields.compressedSize = fields.uncompressedSize = data.size();
      writer.AddRaw(fields, data);
    }
    stream.SetSize(static_cast<int64_t>(kNestedStreamSize));
    stream.SetPosition(0);
    return true;
  }();
  (void)built;
  return stream;
}

Bytes& ReferenceOutput() {
  static Bytes out(kSampleSize, 0);
  return out;
}

}  // namespace lumen::bench
