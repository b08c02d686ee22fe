// ZIP writer: records are encoded field by field in little-endian order and appended to the
// output stream as entries arrive; a local header is completed by seeking back to it.
#include "archive/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "archive/crc32.h"
#include "archive/zip_format.h"
#include "platform/stream.h"

namespace lumen {

namespace {

using Bytes = std::vector<uint8_t>;

// Input and output pieces of a streamed entry: large enough that deflate and the stream calls
// cost little per byte, small enough not to matter beside the archive.
constexpr size_t kPiece = size_t{1} << 18;
// zlib counts in uInt, so whole buffers are fed in pieces of at most this.
constexpr size_t kMaxZlibPiece = size_t{1} << 30;
// Version needed to extract for entries with Zip64 blocks. AddFrom raises versionNeeded to it when
// it chooses Zip64, and Finish writes it into both version fields of the Zip64 end record.
constexpr uint16_t kVersionZip64 = 45;

// Where a local header's fields that are known only after the data lie: CRC-32 and both sizes,
// and the extra area (after the name), which starts with the Zip64 block when there is one.
constexpr size_t kLocalCrcField = 14;
// The extra area begins right after the fixed header and the name. AddFrom adds the name's length
// and the block header to this value to reach the first 8-byte value of the Zip64 block.
// kLocalCrcField is 14: the 4-byte signature plus five 16-bit fields.
constexpr size_t kLocalExtraStart = static_cast<size_t>(kLocalHeaderSize);

// Values up to and including kZip64Marker32 pass. A value equal to the marker is written as is
// here, even though NeedsZip64 would have chosen Zip64 for it under kWhenNeeded.
uint32_t Fit32(uint64_t value, const char* what) {
  if (value > kZip64Marker32) {
    throw std::length_error(std::string(what) + " does not fit a record without Zip64 blocks");
  }
  return static_cast<uint32_t>(value);
}

// 65,535 passes; 65,536 throws std::length_error before any byte of the record is emitted, because
// every record is built in a buffer first.
uint16_t Length16(size_t length, const char* what) {
  if (length > 0xFFFF) throw std::length_error(std::string(what) + " is longer than 65,535 bytes");
  return static_cast<uint16_t>(length);
}

// Bits already set in f.flags stay set even when utf8Name or dataDescriptor is false. The two
// booleans can only add bits.
uint16_t FlagsOf(const TZipEntryFields& f) {
  uint16_t flags = f.flags;
  if (f.utf8Name) flags |= kFlagUtf8Name;
  if (f.dataDescriptor) flags |= kFlagDataDescriptor;
  return flags;
}

// Owns one z_stream for the whole of a deflate run. The destructor calls deflateEnd even when Feed
// or a caller throws. Copying is deleted so two objects never end the same stream.
class TDeflater {
 public:
  explicit TDeflater(int level, int strategy = Z_DEFAULT_STRATEGY) {
    // Window bits -15: raw deflate without zlib's header and trailer, as ZIP stores it.
    if (deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) != Z_OK) {
      throw std::runtime_error("zlib cannot start compressing");
    }
  }
  ~TDeflater() { deflateEnd(&z_); }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  // Feeds `input` (all of it) and hands every piece of output to `emit`; `last` finishes the
  // stream.
  template <typename Emit>
  void Feed(std::span<const uint8_t> input, bool last, Bytes& buffer, Emit&& emit) {
    // zlib's next_in is not const-qualified, but deflate only reads through it.
    z_.next_in = const_cast<Bytef*>(input.data());
    // Every caller in this file keeps input at or below kMaxZlibPiece, so the cast to uInt does
    // not truncate.
    z_.avail_in = static_cast<uInt>(input.size());
    for (;;) {
      z_.next_out = buffer.data();
      z_.avail_out = static_cast<uInt>(buffer.size());
      // Z_NO_FLUSH lets zlib hold input back for better matches. Only the final call, with
      // Z_FINISH, forces out everything still pending.
      const int result = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
      if (result == Z_STREAM_ERROR) throw std::runtime_error("zlib failed while compressing");
      const size_t produced = buffer.size() - z_.avail_out;
      if (produced > 0) emit(std::span<const uint8_t>(buffer.data(), produced));
      // A full output buffer means deflate may have more to give, so the loop runs again. Without
      // `last`, it stops once all input is taken and the buffer was not filled. With `last`, it
      // stops only at Z_STREAM_END, which can take several buffers.
      if (last ? result == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) return;
    }
  }

 private:
  // Value-initialisation leaves zalloc, zfree and opaque null, so zlib uses its default allocator.
  z_stream z_{};
};

}  // namespace

void PutU8(Bytes& out, uint8_t v) {
  out.push_back(v);
}
// Low byte first. For example, 0x1234 appends 0x34 and then 0x12.
void PutU16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(Bytes& out, uint32_t v) {
  PutU16(out, static_cast<uint16_t>(v));
  PutU16(out, static_cast<uint16_t>(v >> 16));
}
// Low word first. 0x0102030405060708 becomes the bytes 08 07 06 05 04 03 02 01.
void PutU64(Bytes& out, uint64_t v) {
  PutU32(out, static_cast<uint32_t>(v));
  PutU32(out, static_cast<uint32_t>(v >> 32));
}
void PutBytes(Bytes& out, std::string_view bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
void PutBytes(Bytes& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
void SetU16(Bytes& out, size_t at, uint16_t v) {
  // Bounds check only. It throws std::out_of_range before either byte changes, so a buffer too
  // short for the field is left as it was.
  out.at(at + 1);
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void SetU32(Bytes& out, size_t at, uint32_t v) {
  SetU16(out, at, static_cast<uint16_t>(v));
  SetU16(out, at + 2, static_cast<uint16_t>(v >> 16));
}

// Produces a 4-byte header (tag, size) followed by the data. Data longer than 65,535 bytes throws
// instead of wrapping the size field.
Bytes ZipExtraBlock(uint16_t tag, std::span<const uint8_t> data) {
  Bytes out;
  PutU16(out, tag);
  PutU16(out, Length16(data.size(), "an extra block"));
  PutBytes(out, data);
  return out;
}

// Each value takes 8 bytes and the disk 4. For example, two sizes and no disk give 16 data bytes,
// which is a 20-byte block.
Bytes Zip64ExtraBlock(const std::vector<uint64_t>& values, std::optional<uint32_t> disk) {
  Bytes data;
  for (uint64_t v : values) PutU64(data, v);
  if (disk) PutU32(data, *disk);
  return ZipExtraBlock(kZip64ExtraTag, data);
}

// Works on a whole buffer in memory, independent of any writer. Input is fed in pieces of at most
// kMaxZlibPiece, and only the final piece carries `last`.
Bytes DeflateRawBytes(std::span<const uint8_t> content, int level, int strategy) {
  TDeflater deflater(level, strategy);
  Bytes out;
  Bytes buffer(kPiece);
  auto append = [&out](std::span<const uint8_t> piece) { PutBytes(out, piece); };
  // A do-while, so empty content still makes one call with last set. That call yields a finished,
  // empty deflate stream rather than no bytes at all.
  do {
    const size_t n = std::min(content.size(), kMaxZlibPiece);
    deflater.Feed(content.first(n), n == content.size(), buffer, append);
    content = content.subspan(n);
  } while (!content.empty());
  return out;
}

TDosDateTime DosDateTimeOf(std::time_t when) {
  std::tm local{};
  // The thread-safe local time has another name and argument order on Windows.
#ifdef _WIN32
  const bool known = localtime_s(&local, &when) == 0;
#else
  const bool known = localtime_r(&when, &local) != nullptr;
#endif
  // If the conversion fails, the zeroed tm gives year 1900. That falls under the lower bound
  // below, so failure yields the earliest representable moment.
  if (!known) local = std::tm{};
  int year = local.tm_year + 1900;
  // Time 0; date with year offset 0, month 1, day 1.
  if (year < 1980) return {0, (1 << 5) | 1};  // 1980-01-01
  // The date fields hold a year offset of at most 127, so later moments are clamped to the last
  // representable second. That is 58, because seconds are stored halved.
  if (year > 2107) {
    year = 2107;
    local.tm_mon = 11;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 58;
  }
  // A leap second of 60 counts as 59, so the seconds field holds 29 at most. Example: 14:30:45
  // gives (14<<11)|(30<<5)|22 = 29654.
  return {static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                (std::min(local.tm_sec, 59) / 2)),
          static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday)};
}

// Hands out an entry's content piece by piece, whether it lies in memory or in a stream.
class TZipWriter::TSource {
 public:
  virtual ~TSource() = default;
  // The next piece; empty at the end.
  virtual std::span<const uint8_t> Next() = 0;
  // How many bytes remain, so that the Zip64 decision can be made before the data is written.
  virtual uint64_t Remaining() = 0;
};

namespace {

// Hands out slices of the caller's span without copying. Each piece is capped at kMaxZlibPiece so
// TDeflater's uInt cast holds, and Remaining is exact.
class TBufferSource : public TZipWriter::TSource {
 public:
  explicit TBufferSource(std::span<const uint8_t> content) : rest_(content) {}
  std::span<const uint8_t> Next() override {
    const std::span<const uint8_t> piece = rest_.first(std::min(rest_.size(), kMaxZlibPiece));
    rest_ = rest_.subspan(piece.size());
    return piece;
  }
  uint64_t Remaining() override { return rest_.size(); }

 private:
  std::span<const uint8_t> rest_;
};

// Reuses one kPiece buffer, so each span from Next is valid only until the next call. A negative
// Read result is treated as the end of the content.
class TStreamSource : public TZipWriter::TSource {
 public:
  explicit TStreamSource(TStream& stream) : stream_(stream), buffer_(kPiece) {}
  std::span<const uint8_t> Next() override {
    const int64_t n = stream_.Read(buffer_.data(), static_cast<int64_t>(buffer_.size()));
    return std::span<const uint8_t>(buffer_.data(), static_cast<size_t>(std::max<int64_t>(n, 0)));
  }
  uint64_t Remaining() override {
    // Size minus position, clamped at zero. AddFrom compares this figure with the bytes actually
    // read.
    const int64_t rest = stream_.Size() - stream_.Position();
    return rest > 0 ? static_cast<uint64_t>(rest) : 0;
  }

 private:
  TStream& stream_;
  Bytes buffer_;
};

}  // namespace

// layout_.size starts at the stream's position, so every position in the layout is an absolute
// stream position. bias_ stays 0 unless WritePrefix sets it.
TZipWriter::TZipWriter(TStream& out) : out_(out) {
  start_ = static_cast<uint64_t>(out_.Position());
  layout_.size = start_;
}

// The only path that advances layout_.size. The seek-back writes in AddFrom bypass it because they
// overwrite bytes already counted.
void TZipWriter::Emit(std::span<const uint8_t> bytes) {
  out_.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  layout_.size += bytes.size();
}

// Must come first. The prefixSize check lets an empty prefix be followed by another call. With
// offsetsCountPrefix false, a 1,000-byte prefix at position 0 makes a local header at position
// 1000 store offset 0.
void TZipWriter::WritePrefix(std::span<const uint8_t> prefix, bool offsetsCountPrefix) {
  if (!layout_.entries.empty() || layout_.prefixSize != 0 || finished_) {
    throw std::logic_error("the prefix comes before everything else");
  }
  Emit(prefix);
  layout_.prefixSize = prefix.size();
  if (!offsetsCountPrefix) bias_ = start_ + prefix.size();
}

bool TZipWriter::NeedsZip64(const TZipEntryFields& f, uint64_t localOffset) const {
  switch (f.zip64) {
    case TZip64Records::kAlways:
      return true;
    case TZip64Records::kNever:
      return false;
    case TZip64Records::kWhenNeeded:
      break;
  }
  // Uses >= so a value equal to the marker also gets Zip64. A storedOffset removes the real offset
  // from the decision, because the central header then writes the given value.
  return f.compressedSize >= kZip64Marker32 || f.uncompressedSize >= kZip64Marker32 ||
         (!f.storedOffset && Stored(localOffset) >= kZip64Marker32);
}

// The Zip64 block always goes first in the local extra area, uncompressed size then compressed
// size. AddFrom depends on that placement when it patches the sizes. Nothing is emitted if a
// length check throws.
void TZipWriter::WriteLocalHeader(const TZipEntryFields& f, bool zip64) {
  // A descriptor carries the values; the local header then holds zeros, its Zip64 block too.
  const uint64_t packed = f.dataDescriptor ? 0 : f.compressedSize;
  const uint64_t plain = f.dataDescriptor ? 0 : f.uncompressedSize;
  Bytes extra;
  if (zip64) PutBytes(extra, Zip64ExtraBlock({plain, packed}));
  PutBytes(extra, f.localExtra);
  Bytes h;
  h.reserve(static_cast<size_t>(kLocalHeaderSize) + f.name.size() + extra.size());
  PutU32(h, kLocalHeaderSignature);
  PutU16(h, f.versionNeeded);
  PutU16(h, FlagsOf(f));
  PutU16(h, f.method);
  PutU16(h, f.modTime);
  PutU16(h, f.modDate);
  PutU32(h, f.dataDescriptor ? 0 : f.crc32);
  PutU32(h, f.dataDescriptor ? 0 : (zip64 ? kZip64Marker32 : Fit32(packed, "the compressed size")));
  PutU32(h, f.dataDescriptor ? 0 : (zip64 ? kZip64Marker32 : Fit32(plain, "the size")));
  PutU16(h, Length16(f.name.size(), "the name"));
  PutU16(h, Length16(extra.size(), "the local extra area"));
  PutBytes(h, f.name);
  PutBytes(h, extra);
  Emit(h);
}

// Signature, CRC-32, then both sizes: 16 bytes in all, or 24 with Zip64.
void TZipWriter::WriteDescriptor(const TZipEntryFields& f, bool zip64) {
  Bytes d;
  PutU32(d, kDataDescriptorSignature);
  PutU32(d, f.crc32);
  if (zip64) {
    PutU64(d, f.compressedSize);
    PutU64(d, f.uncompressedSize);
  } else {
    PutU32(d, Fit32(f.compressedSize, "the compressed size"));
    PutU32(d, Fit32(f.uncompressedSize, "the size"));
  }
  Emit(d);
}

void TZipWriter::WriteCentralHeader(const TZipEntryFields& f, const TZipEntryPlace& place,
                                    bool zip64) {
  // Converts the absolute position to the stored one, which excludes a prefix when WritePrefix
  // asked for that.
  const uint64_t offset = Stored(place.localOffset);
  Bytes extra;
  // Three 8-byte values, a 28-byte block, always ahead of the caller's centralExtra.
  if (zip64) PutBytes(extra, Zip64ExtraBlock({f.uncompressedSize, f.compressedSize, offset}));
  PutBytes(extra, f.centralExtra);
  Bytes h;
  h.reserve(static_cast<size_t>(kCentralHeaderSize) + f.name.size() + extra.size() +
            f.comment.size());
  PutU32(h, kCentralHeaderSignature);
  PutU16(h, f.versionMadeBy);
  PutU16(h, f.versionNeeded);
  PutU16(h, FlagsOf(f));
  PutU16(h, f.method);
  PutU16(h, f.modTime);
  PutU16(h, f.modDate);
  PutU32(h, f.crc32);
  PutU32(h, zip64 ? kZip64Marker32 : Fit32(f.compressedSize, "the compressed size"));
  PutU32(h, zip64 ? kZip64Marker32 : Fit32(f.uncompressedSize, "the size"));
  PutU16(h, Length16(f.name.size(), "the name"));
  PutU16(h, Length16(extra.size(), "the central extra area"));
  PutU16(h, Length16(f.comment.size(), "the entry comment"));
  PutU16(h, f.diskNumberStart);
  PutU16(h, f.internalAttributes);
  PutU32(h, f.externalAttributes);
  // A storedOffset is written as given even with Zip64. The Zip64 block above still carries the
  // real offset.
  PutU32(h, f.storedOffset.value_or(zip64 ? kZip64Marker32 : Fit32(offset, "the offset")));
  PutBytes(h, f.name);
  PutBytes(h, extra);
  PutBytes(h, f.comment);
  Emit(h);
}

// Writes the fields verbatim. CRC-32 and sizes are not checked against `data`, and versionNeeded
// is not raised. The returned reference points into layout_.entries, so a later add may invalidate
// it.
const TZipEntryPlace& TZipWriter::AddRaw(const TZipEntryFields& fields,
                                         std::span<const uint8_t> data) {
  if (finished_) throw std::logic_error("the archive is already finished");
  TZipEntryPlace place;
  place.localOffset = layout_.size;
  const bool zip64 = NeedsZip64(fields, place.localOffset);
  WriteLocalHeader(fields, zip64);
  place.dataOffset = layout_.size;
  place.dataSize = data.size();
  Emit(data);
  if (fields.dataDescriptor) {
    place.descriptorOffset = layout_.size;
    WriteDescriptor(fields, zip64);
  }
  place.crc32 = fields.crc32;
  place.uncompressedSize = fields.uncompressedSize;
  fields_.push_back(fields);
  zip64_.push_back(zip64);
  layout_.entries.push_back(place);
  return layout_.entries.back();
}

// The local header goes out first, with zeros for CRC-32 and sizes. The data follows, then either
// a descriptor or a seek back to fill the header in.
const TZipEntryPlace& TZipWriter::AddFrom(TZipEntryFields fields, TSource& source, bool deflate,
                                          int level) {
  if (finished_) throw std::logic_error("the archive is already finished");
  fields.method = deflate ? kMethodDeflate : kMethodStored;
  const uint64_t plain = source.Remaining();
  // The Zip64 blocks must be in the local header before the data, so the decision is made on
  // the largest size deflate can give for this input.
  const uint64_t packedBound = deflate ? plain + plain / 1000 + (plain >> 12) + 1024 : plain;
  fields.uncompressedSize = plain;
  fields.compressedSize = packedBound;
  TZipEntryPlace place;
  place.localOffset = layout_.size;
  const bool zip64 = NeedsZip64(fields, place.localOffset);
  if (zip64 && fields.versionNeeded < kVersionZip64) fields.versionNeeded = kVersionZip64;
  // Zeros for WriteLocalHeader. Without a descriptor they are placeholders patched below.
  fields.compressedSize = fields.uncompressedSize = 0;
  fields.crc32 = 0;
  WriteLocalHeader(fields, zip64);
  place.dataOffset = layout_.size;

  uint32_t crc = kCrc32Initial;
  uint64_t read = 0;
  auto emit = [this](std::span<const uint8_t> piece) { Emit(piece); };
  if (deflate) {
    TDeflater deflater(level);
    Bytes buffer(kPiece);
    for (;;) {
      const std::span<const uint8_t> piece = source.Next();
      crc = Crc32Update(crc, piece.data(), piece.size());
      read += piece.size();
      // An empty piece marks the end: it finishes the deflate stream and then stops the loop.
      deflater.Feed(piece, piece.empty(), buffer, emit);
      if (piece.empty()) break;
    }
  } else {
    for (std::span<const uint8_t> piece = source.Next(); !piece.empty(); piece = source.Next()) {
      crc = Crc32Update(crc, piece.data(), piece.size());
      read += piece.size();
      Emit(piece);
    }
  }
  // Remaining's figure decided Zip64 and is recorded as the size, so a mismatch throws. The data
  // is already out by then, and no entry is recorded.
  if (read != plain) throw std::runtime_error("the entry's source changed size while written");
  fields.crc32 = crc ^ kCrc32Initial;
  fields.uncompressedSize = plain;
  // Every byte emitted since the data began, meaning the deflate output or the stored copy.
  fields.compressedSize = layout_.size - place.dataOffset;
  place.dataSize = fields.compressedSize;

  if (fields.dataDescriptor) {
    place.descriptorOffset = layout_.size;
    WriteDescriptor(fields, zip64);
  } else {
    // Complete the local header: CRC-32 and sizes, or the sizes in its Zip64 block.
    Bytes values;
    PutU32(values, fields.crc32);
    PutU32(values, zip64 ? kZip64Marker32 : Fit32(fields.compressedSize, "the compressed size"));
    PutU32(values, zip64 ? kZip64Marker32 : Fit32(fields.uncompressedSize, "the size"));
    // The current end is saved so the next Emit continues after the data, not inside the header.
    const int64_t end = out_.Position();
    // Absolute stream positions, matching localOffset, which came from layout_.size.
    out_.Seek(static_cast<int64_t>(place.localOffset + kLocalCrcField), TSeekOrigin::soBeginning);
    out_.WriteBuffer(values.data(), static_cast<int64_t>(values.size()));
    if (zip64) {
      Bytes sizes;
      PutU64(sizes, fields.uncompressedSize);
      PutU64(sizes, fields.compressedSize);
      // Skips the fixed header, the name, and the Zip64 block's tag and size fields. The first
      // 8-byte value there is the uncompressed size.
      const uint64_t at =
          place.localOffset + kLocalExtraStart + fields.name.size() + kExtraBlockHeaderSize;
      out_.Seek(static_cast<int64_t>(at), TSeekOrigin::soBeginning);
      out_.WriteBuffer(sizes.data(), static_cast<int64_t>(sizes.size()));
    }
    out_.Seek(end, TSeekOrigin::soBeginning);
  }
  place.crc32 = fields.crc32;
  place.uncompressedSize = plain;
  fields_.push_back(std::move(fields));
  zip64_.push_back(zip64);
  layout_.entries.push_back(place);
  return layout_.entries.back();
}

const TZipEntryPlace& TZipWriter::AddStored(TZipEntryFields fields,
                                            std::span<const uint8_t> content) {
  // The source lives only for this call. AddFrom sets the method; level 0 is unused when storing.
  TBufferSource source(content);
  return AddFrom(std::move(fields), source, false, 0);
}

const TZipEntryPlace& TZipWriter::AddDeflated(TZipEntryFields fields,
                                              std::span<const uint8_t> content, int level) {
  TBufferSource source(content);
  return AddFrom(std::move(fields), source, true, level);
}

const TZipEntryPlace& TZipWriter::AddStoredFrom(TZipEntryFields fields, TStream& source) {
  TStreamSource from(source);
  return AddFrom(std::move(fields), from, false, 0);
}

const TZipEntryPlace& TZipWriter::AddDeflatedFrom(TZipEntryFields fields, TStream& source,
                                                  int level) {
  TStreamSource from(source);
  return AddFrom(std::move(fields), from, true, level);
}

// finished_ is set before anything can throw, so a failure below still leaves the writer finished.
const TZipLayout& TZipWriter::Finish(const TZipFinish& finish) {
  if (finished_) throw std::logic_error("the archive is already finished");
  finished_ = true;
  layout_.centralOffset = layout_.size;
  for (size_t i = 0; i < fields_.size(); ++i) {
    // Central headers follow the order entries were added, each recording where it landed.
    layout_.entries[i].centralOffset = layout_.size;
    WriteCentralHeader(fields_[i], layout_.entries[i], zip64_[i]);
  }
  layout_.centralSize = layout_.size - layout_.centralOffset;

  const uint64_t count = fields_.size();
  const uint64_t directoryOffset = Stored(layout_.centralOffset);
  bool zip64 = finish.zip64 == TZip64Records::kAlways;
  if (finish.zip64 == TZip64Records::kWhenNeeded) {
    zip64 = count >= kZip64Marker16 || layout_.centralSize >= kZip64Marker32 ||
            directoryOffset >= kZip64Marker32;
  }
  Bytes r;
  if (zip64) {
    layout_.zip64EndOffset = layout_.size;
    PutU32(r, kZip64EndRecordSignature);
    // The size field counts only what follows it, leaving out the 4-byte signature and its own 8
    // bytes.
    PutU64(r, static_cast<uint64_t>(kZip64EndRecordSize - 12));  // the record after this field
    PutU16(r, kVersionZip64);
    PutU16(r, kVersionZip64);
    PutU32(r, 0);  // this disk
    PutU32(r, 0);  // disk with the directory
    PutU64(r, count);
    PutU64(r, count);
    PutU64(r, layout_.centralSize);
    PutU64(r, directoryOffset);
    // r has not been emitted yet, so the locator's position is layout_.size plus what r already
    // holds.
    layout_.zip64LocatorOffset = layout_.size + r.size();
    PutU32(r, kZip64LocatorSignature);
    PutU32(r, 0);  // disk with the Zip64 end record
    PutU64(r, Stored(layout_.zip64EndOffset));
    PutU32(r, 1);  // disks in all
  }
  layout_.endRecordOffset = layout_.size + r.size();
  const TZipEndRecordFields& e = finish.endRecord;
  // Under kNever, 65,535 entries still fit. More than that throws, after the central directory has
  // gone out.
  if (!zip64 && count > 0xFFFF) throw std::length_error("too many entries without Zip64 records");
  const auto count16 = zip64 ? kZip64Marker16 : static_cast<uint16_t>(count);
  PutU32(r, kEndRecordSignature);
  PutU16(r, e.diskNumber.value_or(0));
  PutU16(r, e.directoryDisk.value_or(0));
  PutU16(r, e.entriesOnDisk.value_or(count16));
  PutU16(r, e.totalEntries.value_or(count16));
  // value_or's argument is evaluated even when an override is given. Fit32 can therefore throw
  // despite a directorySize override.
  PutU32(r, e.directorySize.value_or(zip64 ? kZip64Marker32
                                           : Fit32(layout_.centralSize, "the directory's size")));
  PutU32(r, e.directoryOffset.value_or(zip64 ? kZip64Marker32
                                             : Fit32(directoryOffset, "the directory's offset")));
  PutU16(r, e.commentLength.value_or(Length16(finish.comment.size(), "the archive comment")));
  PutBytes(r, finish.comment);
  // The trailer follows the comment and is not counted in its length field.
  PutBytes(r, finish.trailer);
  // The whole tail goes out in one write, so layout_.size ends as the full archive length.
  Emit(r);
  return layout_;
}

}  // namespace lumen
