// Writes ZIP archives record by record into a stream: the one writer behind the release tool, the
// benchmarks' archives and the tests' hand-made (and afterwards damaged) archives.
//
// Every field of every record can be given; the conveniences fill CRC-32, sizes and method from
// the content. Entries are written as they are added, so a large entry streams from its source
// through deflate into the output without being held. The output must be able to seek back: a
// local header is written first and completed once its data has gone out.
//
//   TMemoryStream out;
//   TZipWriter zip(out);
//   TZipEntryFields fields;
//   fields.name = "bin/tool.exe";
//   zip.AddDeflated(fields, content);
//   const TZipLayout& layout = zip.Finish();   // where every record landed
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumen {

class TStream;

// Little-endian appenders and in-place setters (the buffer must already hold the field).
void PutU8(std::vector<uint8_t>& out, uint8_t v);
void PutU16(std::vector<uint8_t>& out, uint16_t v);
void PutU32(std::vector<uint8_t>& out, uint32_t v);
void PutU64(std::vector<uint8_t>& out, uint64_t v);
void PutBytes(std::vector<uint8_t>& out, std::string_view bytes);
void PutBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes);
void SetU16(std::vector<uint8_t>& out, size_t at, uint16_t v);
void SetU32(std::vector<uint8_t>& out, size_t at, uint32_t v);

// An extra block: tag, 16-bit data size, data.
std::vector<uint8_t> ZipExtraBlock(uint16_t tag, std::span<const uint8_t> data);
// The Zip64 extended information block with the given 8-byte values in order, then an optional
// 4-byte disk number.
std::vector<uint8_t> Zip64ExtraBlock(const std::vector<uint64_t>& values,
                                     std::optional<uint32_t> disk = {});

// Raw deflate (no zlib header) of a whole buffer; zlib's level and strategy (0 is its default),
// window 15, memory level 8.
std::vector<uint8_t> DeflateRawBytes(std::span<const uint8_t> content, int level, int strategy = 0);

// MS-DOS time and date of a moment in local time: two-second resolution, clamped to the years
// 1980 to 2107 that the fields can hold.
struct TDosDateTime {
  uint16_t time = 0;
  uint16_t date = 0;
};
TDosDateTime DosDateTimeOf(std::time_t when);

enum class TZip64Records {
  kWhenNeeded,  // when a size or the local header's offset does not fit 32 bits (or is all ones)
  kAlways,      // markers in the 32-bit fields and the values in Zip64 blocks
  kNever,       // the 32-bit fields as given; a value that does not fit is refused
};

// One entry's fields, written as given. Sizes are 64-bit; the 32-bit fields carry markers when
// Zip64 blocks are written. The name is stored bytes in whatever 8-bit encoding the caller chose.
struct TZipEntryFields {
  std::string name;
  uint16_t versionMadeBy = 20;  // 2.0 on MS-DOS: external attributes are DOS attributes
  uint16_t versionNeeded = 20;
  uint16_t flags = 0;
  bool utf8Name = false;  // sets general-purpose bit 11: the name (and comment) are UTF-8
  uint16_t method = 0;
  uint16_t modTime = 0x6000;
  uint16_t modDate = 0x5A21;
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint16_t diskNumberStart = 0;
  uint16_t internalAttributes = 0;
  uint32_t externalAttributes = 0x20;  // archive
  std::vector<uint8_t> localExtra;
  std::vector<uint8_t> centralExtra;
  std::string comment;
  // Zip64 blocks are put before localExtra / centralExtra: both sizes in the local header, both
  // sizes and the offset in the central header.
  TZip64Records zip64 = TZip64Records::kWhenNeeded;
  // Sets flag bit 3, writes zero CRC-32 and sizes in the local header and a signed descriptor
  // after the data (8-byte sizes when the entry has Zip64 blocks); the central header keeps the
  // values.
  bool dataDescriptor = false;
  // Written in the central header instead of the local header's real offset.
  std::optional<uint32_t> storedOffset;
};

// Where one entry's records lie, as positions in the output stream.
struct TZipEntryPlace {
  uint64_t localOffset = 0;
  uint64_t dataOffset = 0;
  uint64_t dataSize = 0;
  uint64_t descriptorOffset = 0;  // 0 without a data descriptor
  uint64_t centralOffset = 0;     // set by Finish
  uint32_t crc32 = 0;             // as written in the central header
  uint64_t uncompressedSize = 0;
};

struct TZipLayout {
  uint64_t prefixSize = 0;
  std::vector<TZipEntryPlace> entries;
  uint64_t centralOffset = 0;
  uint64_t centralSize = 0;
  uint64_t zip64EndOffset = 0;  // 0 unless Zip64 end records were written
  uint64_t zip64LocatorOffset = 0;
  uint64_t endRecordOffset = 0;
  uint64_t size = 0;  // everything written, comment and trailer included
};

// Values written into the end record instead of the computed ones.
struct TZipEndRecordFields {
  std::optional<uint16_t> diskNumber;
  std::optional<uint16_t> directoryDisk;
  std::optional<uint16_t> entriesOnDisk;
  std::optional<uint16_t> totalEntries;
  std::optional<uint32_t> directorySize;
  std::optional<uint32_t> directoryOffset;
  std::optional<uint16_t> commentLength;
};

struct TZipFinish {
  std::string comment;
  TZip64Records zip64 = TZip64Records::kWhenNeeded;  // the Zip64 end record and locator
  TZipEndRecordFields endRecord;
  std::vector<uint8_t> trailer;  // bytes after the comment
};

class TZipWriter {
 public:
  // Writes from out's position on; offsets count from the start of the stream.
  explicit TZipWriter(TStream& out);
  TZipWriter(const TZipWriter&) = delete;
  TZipWriter& operator=(const TZipWriter&) = delete;

  // Bytes before the archive. Unless offsetsCountPrefix, every stored offset (local headers,
  // directory, Zip64 end record) is the position within the archive proper.
  void WritePrefix(std::span<const uint8_t> prefix, bool offsetsCountPrefix = true);

  // An entry with `data` written as its compressed data and every field as given.
  const TZipEntryPlace& AddRaw(const TZipEntryFields& fields, std::span<const uint8_t> data);
  // An entry of `content`, stored or deflated: CRC-32, sizes and method come from the content.
  const TZipEntryPlace& AddStored(TZipEntryFields fields, std::span<const uint8_t> content);
  const TZipEntryPlace& AddDeflated(TZipEntryFields fields, std::span<const uint8_t> content,
                                    int level = 9);
  // The same for what `source` holds from its position to its end, read in pieces: only a
  // piece of input and one of output are held at a time.
  const TZipEntryPlace& AddStoredFrom(TZipEntryFields fields, TStream& source);
  const TZipEntryPlace& AddDeflatedFrom(TZipEntryFields fields, TStream& source, int level = 9);

  // Writes the central directory and the end records. Nothing may be added afterwards.
  const TZipLayout& Finish(const TZipFinish& finish = {});

  // Where everything written so far lies.
  const TZipLayout& Layout() const noexcept { return layout_; }

  // What the conveniences read an entry's content from (defined in the source).
  class TSource;

 private:
  const TZipEntryPlace& AddFrom(TZipEntryFields fields, TSource& source, bool deflate, int level);
  bool NeedsZip64(const TZipEntryFields& fields, uint64_t localOffset) const;
  void WriteLocalHeader(const TZipEntryFields& fields, bool zip64);
  void WriteDescriptor(const TZipEntryFields& fields, bool zip64);
  void WriteCentralHeader(const TZipEntryFields& fields, const TZipEntryPlace& place, bool zip64);
  void Emit(std::span<const uint8_t> bytes);
  uint64_t Stored(uint64_t position) const noexcept { return position - bias_; }

  TStream& out_;
  uint64_t start_ = 0;
  uint64_t bias_ = 0;
  bool finished_ = false;
  TZipLayout layout_;
  std::vector<TZipEntryFields> fields_;  // the central headers' contents
  std::vector<bool> zip64_;
};

}  // namespace lumen
