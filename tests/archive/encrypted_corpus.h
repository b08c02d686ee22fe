// Test access to the encrypted archives of the shared corpus: a minimal walk of the central
// directory and local headers written independently of the reader under test, plus raw inflate.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace lumen::testing {

struct RawEntry {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint64_t localHeaderOffset = 0;
  // From the local header, which the check byte of traditional encryption depends on.
  uint16_t localFlags = 0;
  uint16_t localModTime = 0;
  uint32_t localCrc32 = 0;
  uint64_t dataOffset = 0;  // first byte after the local header's name and extra field
  // From the central AES extra block (0x9901); aesStrength 0 means no such block.
  uint16_t aesVersion = 0;
  uint8_t aesStrength = 0;
  uint16_t aesMethod = 0;
};

struct RawArchive {
  std::vector<uint8_t> bytes;
  std::vector<RawEntry> entries;

  const RawEntry& Entry(const std::string& name) const;
  // The entry's stored bytes (encryption header, data and trailer together).
  std::vector<uint8_t> Data(const RawEntry& entry) const;
};

// Loads LUMEN_CORPUS_DIR/<relativePath>; throws std::runtime_error when the file is missing or
// its directory cannot be walked.
RawArchive LoadCorpusArchive(const std::string& relativePath);

// Inflates raw deflate data; throws std::runtime_error when zlib rejects it.
std::vector<uint8_t> InflateRaw(const uint8_t* data, size_t size);

// One entry of an encrypted corpus archive and the MD5 of its plain content.
struct CorpusCase {
  const char* archive;
  const char* entry;
  const char* md5;
};

// Test names and failure messages show the case by its archive and entry; the default would print
// the pointers' bytes, which change from run to run.
inline void PrintTo(const CorpusCase& c, std::ostream* os) {
  *os << c.archive << " : " << c.entry;
}

// The MD5s of the files the encrypting tools were given.
inline constexpr const char* kReadmeMd5 = "9660e1a4359541593ec3036341630bce";
inline constexpr const char* kRandomMd5 = "e9828d7943b18d17e3274b96abf245d4";
inline constexpr const char* kTinyMd5 = "764efa883dda1e11db47671c4a3bbd9e";
inline constexpr const char* kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";

}  // namespace lumen::testing
