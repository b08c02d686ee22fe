// Archives the extraction benchmarks read, built in memory once per process: the sample data is
// generated deterministically, so every run and every reader sees the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/stream.h"

namespace lumen::bench {

using Bytes = std::vector<uint8_t>;

// 256 MiB of text runs, structured binary records and random bytes, mixed.
const Bytes& SampleData();

// A single-entry archive and where its entry's data lies inside it.
struct SingleEntryArchive {
  TMemoryStream stream;
  std::string name;
  int64_t dataOffset = 0;
  int64_t dataSize = 0;
  uint32_t crc32 = 0;
};

// SampleData deflated at zlib's default level, and stored.
SingleEntryArchive& DeflateArchive();
SingleEntryArchive& StoredArchive();

// A large executable payload: the shared library LUMEN_BENCH_EXECUTABLE names (by default the
// system's libLLVM-14, about 105 MiB, which clang brings), deflated at level 9 as zip -9 does.
// Empty, and an archive of an empty entry, when the file cannot be read.
const Bytes& ExecutableData();
SingleEntryArchive& ExecutableArchive();

// An archive of many empty stored entries named NameAt(i).
constexpr int32_t kManyEntries = 100000;
std::string NameAt(int32_t i);
TMemoryStream& ManyEntriesArchive();
// The same number of entries named X + X, X being 16 digits: every such name has the value 0 in
// the archive's published name hash (the rotation by 2 bits per unit comes full circle).
std::string CollidingNameAt(int32_t i);
TMemoryStream& CollidingNamesArchive();

// A stream of local headers every 30 bytes, each declaring a 65,535-byte name that holds the
// headers after it, up to the last name's length before the end, no zero byte anywhere and no
// end record: the directory is rebuilt.
constexpr size_t kNestedStreamSize = 0x01010102;
TMemoryStream& NestedHeadersStream();
// Stored entries of 60,000 random bytes, cut to the same size, without a directory.
TMemoryStream& PlainStreamWithoutDirectory();

// One output buffer of SampleData's size, already touched, shared by the reference readers.
Bytes& ReferenceOutput();

}  // namespace lumen::bench
