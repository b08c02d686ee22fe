// Decoding one entry: local header, optional decryption, stored copy or inflate, size and CRC-32
// (or AES authentication) checks, progress per piece, and the sinks that take the bytes.
#include "archive/entry_reader.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <typeinfo>

#include "archive/aes_transform.h"
#include "archive/crc32.h"
#include "archive/dir_item.h"
#include "archive/dir_manager.h"
#include "archive/inflater.h"
#include "archive/pkware_cipher.h"
#include "archive/za_exception.h"
#include "archive/zip_format.h"
#include "archive/zip_records.h"
#include "platform/exceptions.h"

namespace lumen {

namespace {

// Compressed data is read in pieces of this size, and inflated into a buffer of the same size.
constexpr int64_t kDecodeBufferSize = 0x100000;
// Stored data goes out in pieces of this size, one progress step each.
constexpr int64_t kStoredPieceSize = 65535;
// An output in memory gets room for at most this much of the declared size up front, so that a
// lying header cannot make it reserve more.
constexpr int64_t kMaxReserve = int64_t{256} << 20;
// Deflate cannot expand its input by more than this: a 258-byte match in at most 2 bits.
constexpr int64_t kMaxDeflateRatio = 1032;
// Real content rarely deflates better than this. Room made up front goes no further than this
// ratio allows, so that a header declaring far more than its data will give
// costs no large allocation; an entry that does deflate better grows its output as it goes.
constexpr int64_t kLikelyRatio = 64;

int AesKeyBits(TZACryptoAlgorithm algorithm) {
  switch (algorithm) {
    case caAES_128:
      return 128;
    case caAES_192:
      return 192;
    case caAES_256:
      return 256;
    default:
      return 0;
  }
}

std::unique_ptr<uint8_t[]> Buffer(int64_t size) {
  return std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
}

// A plain memory stream can be written in place; a class derived from it may do more in Write.
TMemoryStream* PlainMemoryStream(TStream& stream) {
  return typeid(stream) == typeid(TMemoryStream) ? static_cast<TMemoryStream*>(&stream) : nullptr;
}

// An archive whose bytes lie in memory (a plain memory stream or a mapped file) is read where it
// lies instead of being copied chunk by chunk.
struct InPlaceArchive {
  const uint8_t* bytes = nullptr;
  int64_t size = 0;
};

std::optional<InPlaceArchive> InPlace(TStream& stream) {
  if (TMemoryStream* memory = PlainMemoryStream(stream)) {
    return InPlaceArchive{memory->Memory(), memory->Size()};
  }
  if (typeid(stream) == typeid(TMappedFileStream)) {
    auto& mapped = static_cast<TMappedFileStream&>(stream);
    return InPlaceArchive{mapped.Memory(), mapped.Size()};
  }
  return std::nullopt;
}

// What one extraction holds; released when it ends, on every path.
class TEntryDecoder {
 public:
  TEntryDecoder(TStream& archive, const TZADirManager& directory, const TDirItem& entry,
                TEntrySink& sink, TEntryHooks& hooks)
      : archive_(archive), directory_(directory), entry_(entry), sink_(sink), hooks_(hooks) {}

  TEntryOutcome Run();

 private:
  bool OpenEncryption();
  bool DecodeData();
  // The entry's compressed data where it lies whole in memory, for our own decoder.
  TInflater::Span InPlaceSpan() const;
  void ReadChunk(int64_t count);
  bool Progress(int64_t done);
  // Hands decoded bytes to the sink; false when decoding has to stop. Bytes beyond the declared
  // size are never written: such an entry cannot pass the size check, and an archive must not be
  // able to make the output grow without bound.
  bool Emit(const uint8_t* bytes, int64_t n);
  bool StoredChunk(const uint8_t* data, int64_t count);
  bool DeflatedChunk(const uint8_t* data, int64_t count);

  TStream& archive_;
  const TZADirManager& directory_;
  const TDirItem& entry_;
  TEntrySink& sink_;
  TEntryHooks& hooks_;

  LocalHeader local_;
  bool encrypted_ = false;
  bool skipped_ = false;
  bool stopped_ = false;
  bool overrun_ = false;
  uint32_t crc_ = kCrc32Initial;
  int64_t compressedSize_ = 0;
  int64_t readSoFar_ = 0;
  int64_t produced_ = 0;
  // The size the central directory declares; no more than this is ever written.
  int64_t declaredSize_ = 0;
  int64_t emitted_ = 0;
  int64_t progressTotal_ = 2;
  std::unique_ptr<uint8_t[]> input_;
  // The current chunk: in input_, or where the archive holds it in memory.
  const uint8_t* chunk_ = nullptr;
  // Set when the archive lies in memory and the data needs no decryption: chunks are then read
  // where they lie instead of being copied.
  std::optional<InPlaceArchive> inPlace_;
  std::optional<TInflater> inflater_;
  std::optional<TPkwareCipher> pkware_;
  std::unique_ptr<TAESCryptoTransform> aes_;
};

TEntryOutcome TEntryDecoder::Run() {
  encrypted_ = entry_.IsEncrypted();
  const int aesBits = AesKeyBits(entry_.CryptoAlgorithm);
  if (encrypted_ && entry_.VersionNeeded < kVersionStrongEncryption && aesBits != 0) {
    aes_ = std::make_unique<TAESCryptoTransform>(aesBits, hooks_.password);
  }

  // Only the two lengths and, for traditional encryption, the check fields are taken from the
  // local header: the central directory is the authority for everything else.
  uint8_t raw[kLocalHeaderSize];
  archive_.ReadBuffer(raw, kLocalHeaderSize);
  DecodeLocalHeader(raw, sizeof raw, local_);
  archive_.Seek(int64_t{local_.NameLength} + local_.ExtraLength, TSeekOrigin::soCurrent);

  uint64_t compressed = entry_.CompressedSize;
  uint64_t progressSize = entry_.UncompressedSize;
  if (entry_.CompressedSize == kZip64Marker32) {
    compressed = entry_.CompressedSize64;
    progressSize = entry_.UncompressedSize64;
  }
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  compressedSize_ = static_cast<int64_t>(std::min(compressed, kMax));
  // The data may not run into the central directory: a size that says so is wrong, and the bytes
  // there are not the entry's.
  const int64_t dataPosition = archive_.Position();
  const int64_t directoryOffset = directory_.DirectoryOffset();
  if (compressedSize_ > directoryOffset - dataPosition) {
    compressedSize_ = directoryOffset - dataPosition;
  }
  declaredSize_ = static_cast<int64_t>(std::min(entry_.UncompressedSizeValue(), kMax));
  progressTotal_ = progressSize == 0 ? 2 : static_cast<int64_t>(std::min(progressSize, kMax));

  switch (entry_.ActualMethod) {
    case kMethodStored:
    case kMethodDeflate:
      break;
    case kMethodDeflate64:
      return TEntryOutcome::kDeflate64;
    default:
      return TEntryOutcome::kDamaged;
  }
  const bool decoded = DecodeData();
  if (skipped_) return TEntryOutcome::kSkipped;
  if (stopped_) return TEntryOutcome::kCancelled;
  if (!decoded || produced_ != declaredSize_) return TEntryOutcome::kDamaged;
  // From this version on, entries carry checks of a kind this reader does not verify.
  if (entry_.VersionNeeded >= kVersionStrongEncryption) return TEntryOutcome::kIntact;
  // AES entries are authenticated by their code; AE-2 writers store no CRC-32 at all.
  const bool checked = aes_ ? aes_->ReadAndCheckAuthCode(archive_) : ~crc_ == entry_.Crc32;
  return checked ? TEntryOutcome::kIntact : TEntryOutcome::kDamaged;
}

bool TEntryDecoder::OpenEncryption() {
  compressedSize_ -=
      aes_ ? static_cast<int64_t>(aes_->Overhead()) : static_cast<int64_t>(kPkwareHeaderSize);
  const int64_t start = archive_.Position();
  const uint8_t checkByte = PkwareCheckByte(local_.Flags, local_.ModTime, local_.Crc32);
  for (;;) {
    archive_.SetPosition(start);
    bool right = false;
    if (aes_) {
      right = aes_->ReadHeader(archive_);
    } else if (!hooks_.password.empty()) {
      uint8_t header[kPkwareHeaderSize];
      archive_.ReadBuffer(header, sizeof header);
      TPkwareCipher cipher(hooks_.password);
      right = cipher.DecryptHeader(header, checkByte);
      if (right) pkware_ = cipher;
    }
    if (right) return true;
    if (!hooks_.askPassword || !hooks_.askPassword(entry_.Name, hooks_.password)) {
      skipped_ = true;
      return false;
    }
    if (aes_ && hooks_.password != aes_->Password()) aes_->SetPassword(hooks_.password);
  }
}

bool TEntryDecoder::DecodeData() {
  if (encrypted_ && !OpenEncryption()) return false;

  const int64_t firstChunk = std::clamp<int64_t>(compressedSize_, 0, kDecodeBufferSize);
  // Reading in place needs bytes nobody changes: not decrypted in place, not the output itself.
  if (!encrypted_ && !sink_.WritesInto(archive_)) inPlace_ = InPlace(archive_);
  // A buffer for the data only where it cannot be read in place, and no larger than the data.
  if (!inPlace_) input_ = Buffer(firstChunk);
  if (entry_.ActualMethod == kMethodDeflate) {
    inflater_.emplace(sink_, declaredSize_, InPlaceSpan());
    if (!inflater_->Ready()) return false;
  }
  // The declared size may lie; the data itself bounds what can come out: its own length when
  // stored, deflate's best ratio when deflated.
  const int64_t data = std::max<int64_t>(compressedSize_, 0);
  const int64_t possible = entry_.ActualMethod != kMethodDeflate   ? data
                           : data > kMaxReserve / kMaxDeflateRatio ? kMaxReserve
                                                                   : data * kMaxDeflateRatio;
  const int64_t bound = std::min({declaredSize_, kMaxReserve, possible});
  const int64_t likely = data > (kMaxReserve - kDecodeBufferSize) / kLikelyRatio
                             ? kMaxReserve
                             : data * kLikelyRatio + kDecodeBufferSize;
  sink_.Expect(std::min(bound, likely));

  while (readSoFar_ < compressedSize_) {
    const int64_t chunk = std::min(kDecodeBufferSize, compressedSize_ - readSoFar_);
    ReadChunk(chunk);
    if (encrypted_) {
      // Encrypted data is never read in place, so the chunk is in the buffer.
      uint8_t* own = input_.get();
      if (aes_) {
        aes_->DecryptInPlace(own, static_cast<size_t>(chunk));
      } else {
        pkware_->Decrypt(own, static_cast<size_t>(chunk));
      }
    }
    const bool ok = entry_.ActualMethod == kMethodStored ? StoredChunk(chunk_, chunk)
                                                         : DeflatedChunk(chunk_, chunk);
    if (!ok) return false;
    readSoFar_ += chunk;
    if (stopped_) break;
  }
  return true;
}

TInflater::Span TEntryDecoder::InPlaceSpan() const {
  if (!inPlace_ || compressedSize_ < 0) return {};
  const int64_t position = archive_.Position();
  if (position > inPlace_->size || compressedSize_ > inPlace_->size - position) return {};
  return {inPlace_->bytes + position, compressedSize_};
}

void TEntryDecoder::ReadChunk(int64_t count) {
  if (inPlace_) {
    const int64_t position = archive_.Position();
    if (position <= inPlace_->size && count <= inPlace_->size - position) {
      chunk_ = inPlace_->bytes + position;
      archive_.Seek(count, TSeekOrigin::soCurrent);
      return;
    }
  }
  // Data running past the end of an in-memory archive is read as the stream reads it, to fail
  // the same way.
  if (!input_) input_ = Buffer(count);
  uint8_t* own = input_.get();
  archive_.ReadBuffer(own, count);
  chunk_ = own;
}

bool TEntryDecoder::Progress(int64_t done) {
  if (!hooks_.progress || hooks_.progress(done, progressTotal_)) return true;
  stopped_ = true;
  return false;
}

bool TEntryDecoder::Emit(const uint8_t* bytes, int64_t n) {
  if (n > declaredSize_ - emitted_) {
    const int64_t room = declaredSize_ - emitted_;
    if (room > 0) sink_.Write(bytes, room);
    overrun_ = true;
    return false;
  }
  if (!sink_.Write(bytes, n)) {
    stopped_ = true;
    return false;
  }
  emitted_ += n;
  return true;
}

bool TEntryDecoder::StoredChunk(const uint8_t* data, int64_t count) {
  for (int64_t done = 0; done < count;) {
    const int64_t piece = std::min(kStoredPieceSize, count - done);
    const uint8_t* bytes = data + done;
    produced_ += piece;
    crc_ = Crc32Update(crc_, bytes, static_cast<size_t>(piece));
    done += piece;
    if (!Progress(readSoFar_ + done)) return true;
    if (!Emit(bytes, piece)) return !overrun_;
  }
  return true;
}

bool TEntryDecoder::DeflatedChunk(const uint8_t* data, int64_t count) {
  TInflater& inflater = *inflater_;
  if (readSoFar_ == 0) {
    inflater.BeginFirst(data, count);
  } else {
    inflater.Continue(data, count);
  }
  for (;;) {
    if (!Progress(inflater.TotalOut())) break;
    const TInflater::Step step = inflater.Run(emitted_, declaredSize_);
    if (step.failed) return false;
    if (step.have > 0) {
      if (step.inPlace) {
        sink_.Commit(step.have);
        emitted_ += step.have;
      } else if (!Emit(step.bytes, step.have)) {
        if (overrun_) return false;
        break;
      }
      crc_ = Crc32Update(crc_, step.bytes, static_cast<size_t>(step.have));
    }
    if (step.done) break;
  }
  produced_ += inflater.EndChunk(data, count);
  return true;
}

}  // namespace

void TEntrySink::Expect(int64_t bytes) {
  (void)bytes;
}

uint8_t* TEntrySink::Room(int64_t count) {
  (void)count;
  return nullptr;
}

void TEntrySink::Commit(int64_t count) {
  (void)count;
}

bool TEntrySink::InMemory() const {
  return false;
}

const uint8_t* TEntrySink::Taken() const {
  return nullptr;
}

bool TEntrySink::WritesInto(const TStream& stream) const {
  (void)stream;
  return false;
}

TStreamSink::TStreamSink(TStream& stream, std::function<bool()> full)
    : stream_(stream), full_(std::move(full)), memory_(PlainMemoryStream(stream)) {
  if (memory_ != nullptr) start_ = memory_->Position();
}

bool TStreamSink::Write(const uint8_t* bytes, int64_t count) {
  const int64_t position = stream_.Position();
  while (stream_.Write(bytes, count) != count) {
    if (!full_ || !full_()) return false;
    // Each attempt writes the whole block again from where it started.
    stream_.SetPosition(position);
  }
  return true;
}

void TStreamSink::Expect(int64_t bytes) {
  // Growing an in-memory output step by step would copy it over and over; room for what the entry
  // can give is made once.
  if (auto* memory = dynamic_cast<TMemoryStream*>(&stream_)) {
    memory->Reserve(memory->Position() + bytes);
  }
}

uint8_t* TStreamSink::Room(int64_t count) {
  return memory_ != nullptr ? memory_->WriteSpace(count) : nullptr;
}

void TStreamSink::Commit(int64_t count) {
  memory_->CommitWrite(count);
}

const uint8_t* TStreamSink::Taken() const {
  return memory_ != nullptr ? memory_->Memory() + start_ : nullptr;
}

void RaiseEntryFailure(TEntryOutcome outcome) {
  if (outcome == TEntryOutcome::kDamaged) throw EZAException(TZANativeError::kEntryDamaged);
  if (outcome == TEntryOutcome::kDeflate64) throw EZAException(TZANativeError::kDeflate64);
}

TEntryReader::TEntryReader(TStream& archive, const TZADirManager& directory)
    : archive_(archive), directory_(directory) {}

TEntryOutcome TEntryReader::Extract(int32_t index, TEntrySink& sink, TEntryHooks& hooks) {
  const TDirItem& entry = directory_.Directory().ItemAt(index);
  const uint64_t offset = entry.LocalHeaderOffsetValue();
  // An offset beyond what a stream can address holds no header, as one past the end does not.
  if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) throw EReadError();
  archive_.SetPosition(static_cast<int64_t>(offset));
  TEntryDecoder decoder(archive_, directory_, entry, sink, hooks);
  return decoder.Run();
}

}  // namespace lumen
