// Test-only layer over the archive's ZIP writer: entries are collected with their compressed data
// and every field open to change, then written exactly as given, so that a test can build the
// archive (or the damage) it needs and knows where each record landed.
//
// Typical use:
//   ZipBuilder zb;
//   zb.AddStored("readme.txt", "hello");            // real CRC and sizes
//   zb.AddDeflated("bin/tool.exe", content).flags |= 0x0800;
//   zb.SetPrefix(Bytes(1000, 0x90));                 // data before the archive
//   ZipLayout z = zb.Build();                        // bytes plus where each record landed
//   z.bytes[z.centralOffset + 10] = 0xFF;            // then corrupt what the test is about
//   auto stream = MakeStream(z.bytes);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip_writer.h"
#include "platform/stream.h"

namespace lumen::test {

using Bytes = std::vector<uint8_t>;

using lumen::PutBytes;
using lumen::PutU16;
using lumen::PutU32;
using lumen::PutU64;
using lumen::PutU8;
using lumen::SetU16;
using lumen::SetU32;
using lumen::Zip64ExtraBlock;
Bytes ToBytes(std::string_view s);

// zlib's CRC-32 (independent of the reader's own code) and raw deflate at level 9.
uint32_t ReferenceCrc32(std::string_view data);
Bytes DeflateRaw(std::string_view data);
// A 32-bit number most significant byte first, as a zlib stream's Adler-32 trailer carries it.
Bytes BigEndian(uint32_t v);

// Extra blocks: tag, 16-bit size, data.
Bytes ExtraBlockBytes(uint16_t tag, const Bytes& data);
// The Unicode name block: signature ("NUCX" by default), unit count (by default the name's length),
// the name in UTF-16LE.
Bytes UnicodeNameBlock(std::u16string_view name, uint32_t signature = 0x5843554E,
                       std::optional<uint32_t> count = {});
// The AES block: vendor version, "AE", strength (1..3), the method under the encryption.
Bytes AesExtraBlock(uint8_t strength, uint16_t method, uint16_t vendorVersion = 2);

// The writer's fields plus the bytes that follow the local header's name and extra area.
struct ZipEntry : TZipEntryFields {
  Bytes data;
};

using EndRecordFields = TZipEndRecordFields;

// The archive's bytes and where its records start, as stream positions (prefix included).
struct ZipLayout {
  Bytes bytes;
  std::vector<uint64_t> localOffsets;
  std::vector<TZipEntryPlace> entries;
  uint64_t centralOffset = 0;
  uint64_t centralSize = 0;
  uint64_t zip64EndOffset = 0;  // 0 unless Zip64 records were written
  uint64_t endRecordOffset = 0;
};

class ZipBuilder {
 public:
  // An entry with its real CRC and sizes, stored or deflated.
  ZipEntry& AddStored(std::string name, std::string_view content);
  ZipEntry& AddDeflated(std::string name, std::string_view content);
  // A directory entry (no data, attribute 0x10).
  ZipEntry& AddFolder(std::string name);
  // Any entry exactly as given.
  ZipEntry& Add(ZipEntry entry);

  std::vector<ZipEntry>& Entries() { return entries_; }

  // Bytes before the archive. When offsets do not count the prefix, every stored offset
  // (local headers, directory, Zip64 end record) is the position within the archive proper.
  ZipBuilder& SetPrefix(Bytes prefix, bool offsetsCountPrefix = true);
  ZipBuilder& SetComment(std::string comment);
  // Bytes after the comment.
  ZipBuilder& SetTrailer(Bytes trailer);
  // Writes a Zip64 end record and locator; the end record then holds 0xFFFF/0xFFFFFFFF markers.
  ZipBuilder& SetZip64(bool on = true);
  EndRecordFields& EndRecord() { return finish_.endRecord; }

  ZipLayout Build() const;

 private:
  std::vector<ZipEntry> entries_;
  Bytes prefix_;
  bool offsetsCountPrefix_ = true;
  TZipFinish finish_;
};

// A memory stream holding the bytes, positioned at 0.
std::unique_ptr<TMemoryStream> MakeStream(const Bytes& bytes);

}  // namespace lumen::test
