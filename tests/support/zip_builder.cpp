// Test-only layer over the archive's ZIP writer: entries keep their data until Build writes them.
#include "tests/support/zip_builder.h"

#include <zlib.h>

namespace lumen::test {

// Copies the view's characters into a byte vector one for one, without adding a terminating zero.
Bytes ToBytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// Shifting before the cast keeps one byte per position: 0x01020304 gives {0x01, 0x02, 0x03, 0x04}.
Bytes BigEndian(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

uint32_t ReferenceCrc32(std::string_view data) {
  // zlib returns the CRC's starting value for a null buffer. crc32_z takes a size_t length, so the
  // whole view goes in one call whatever its size.
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), data.size());
  return static_cast<uint32_t>(crc);
}

Bytes DeflateRaw(std::string_view data) {
  return DeflateRawBytes(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 9);
}

Bytes ExtraBlockBytes(uint16_t tag, const Bytes& data) {
  return ZipExtraBlock(tag, data);
}

Bytes UnicodeNameBlock(std::u16string_view name, uint32_t signature,
                       std::optional<uint32_t> count) {
  Bytes data;
  PutU32(data, signature);
  // Without an explicit count the stated count is the number of UTF-16 units written. For "ab"
  // that is 2, followed by 4 bytes of name.
  PutU32(data, count.value_or(static_cast<uint32_t>(name.size())));
  for (char16_t c : name) PutU16(data, c);
  return ExtraBlockBytes(0x554E, data);
}

Bytes AesExtraBlock(uint8_t strength, uint16_t method, uint16_t vendorVersion) {
  Bytes data;
  PutU16(data, vendorVersion);
  PutBytes(data, "AE");
  PutU8(data, strength);
  PutU16(data, method);
  return ExtraBlockBytes(0x9901, data);
}

ZipEntry& ZipBuilder::AddStored(std::string name, std::string_view content) {
  ZipEntry e;
  e.name = std::move(name);
  e.data = ToBytes(content);
  e.crc32 = ReferenceCrc32(content);
  // Stored data is the content itself, so both sizes are the content's length and the CRC is taken
  // over the same bytes.
  e.compressedSize = e.uncompressedSize = content.size();
  return Add(std::move(e));
}

ZipEntry& ZipBuilder::AddDeflated(std::string name, std::string_view content) {
  ZipEntry e;
  e.name = std::move(name);
  // Method 8 is deflate. The CRC and uncompressed size describe the original content, while the
  // compressed size is that of the raw deflate bytes kept in data.
  e.method = 8;
  e.data = DeflateRaw(content);
  e.crc32 = ReferenceCrc32(content);
  e.compressedSize = e.data.size();
  e.uncompressedSize = content.size();
  return Add(std::move(e));
}

ZipEntry& ZipBuilder::AddFolder(std::string name) {
  ZipEntry e;
  e.name = std::move(name);
  // A folder entry carries no data, so data stays empty and its sizes and CRC keep the defaults of
  // TZipEntryFields.
  e.versionNeeded = 10;
  e.externalAttributes = 0x10;
  return Add(std::move(e));
}

ZipEntry& ZipBuilder::Add(ZipEntry entry) {
  // The returned reference points into entries_. A later Add may reallocate the vector and
  // invalidate references taken earlier, so a caller should edit an entry before adding the next.
  entries_.push_back(std::move(entry));
  return entries_.back();
}

ZipBuilder& ZipBuilder::SetPrefix(Bytes prefix, bool offsetsCountPrefix) {
  prefix_ = std::move(prefix);
  offsetsCountPrefix_ = offsetsCountPrefix;
  return *this;
}

ZipBuilder& ZipBuilder::SetComment(std::string comment) {
  finish_.comment = std::move(comment);
  return *this;
}

ZipBuilder& ZipBuilder::SetTrailer(Bytes trailer) {
  finish_.trailer = std::move(trailer);
  return *this;
}

ZipBuilder& ZipBuilder::SetZip64(bool on) {
  finish_.zip64 = on ? TZip64Records::kAlways : TZip64Records::kWhenNeeded;
  return *this;
}

// Each call writes into a fresh memory stream, so Build may be called again after further edits.
// Entries go out through AddRaw in the order added, with their fields and data as they stand.
ZipLayout ZipBuilder::Build() const {
  TMemoryStream out;
  TZipWriter writer(out);
  writer.WritePrefix(prefix_, offsetsCountPrefix_);
  for (const ZipEntry& e : entries_) writer.AddRaw(e, e.data);
  const TZipLayout& written = writer.Finish(finish_);
  ZipLayout z;
  z.bytes.assign(out.Memory(), out.Memory() + out.Size());
  // localOffsets repeats each entry's localOffset in the same order as entries, for tests that
  // only need the headers' positions.
  for (const TZipEntryPlace& place : written.entries) z.localOffsets.push_back(place.localOffset);
  z.entries = written.entries;
  z.centralOffset = written.centralOffset;
  z.centralSize = written.centralSize;
  z.zip64EndOffset = written.zip64EndOffset;
  z.endRecordOffset = written.endRecordOffset;
  return z;
}

std::unique_ptr<TMemoryStream> MakeStream(const Bytes& bytes) {
  auto s = std::make_unique<TMemoryStream>();
  // An empty vector skips WriteBuffer. The position is reset either way so a reader starts at byte
  // 0.
  if (!bytes.empty()) s->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

}  // namespace lumen::test
