// Stream implementations. The memory stream allocates with malloc/realloc so that large
// downloads and extractions grow in place where the allocator can, without zero-filling.
#include "platform/stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/exceptions.h"
#include "platform/stream_support.h"

namespace lumen {

// The base is 0, the position or the size, depending on origin. For example, offset -10 from soEnd
// with size 100 lands on 90. A result past the size is allowed; only one below 0 or one that would
// overflow raises.
int64_t ResolveSeek(int64_t offset, TSeekOrigin origin, int64_t position, int64_t size) {
  int64_t base = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning:
      base = 0;
      break;
    case TSeekOrigin::soCurrent:
      base = position;
      break;
    case TSeekOrigin::soEnd:
      base = size;
      break;
  }
  // Overflow is possible only for a positive offset. With a negative offset and a base that is
  // never negative, the sum cannot wrap, so the check for below 0 covers that case.
  if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) || base + offset < 0) {
    throw Exception("Stream seek error");
  }
  return base + offset;
}

// Loops because Read may return fewer bytes than asked. A return of 0 or less before count is
// reached raises, and the bytes already read stay in buffer.
void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count < 0) throw EReadError();
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t got = Read(out + done, count - done);
    if (got <= 0) throw EReadError();
    done += got;
  }
}

// Raises on any write that takes nothing, so a stream whose Write returns 0, such as
// TMappedFileStream, fails at the first byte.
void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count < 0) throw EWriteError();
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t put = Write(in + done, count - done);
    if (put <= 0) throw EWriteError();
    done += put;
  }
}

// Count 0 means the whole source: the position is rewound and the count taken from Size, so an
// empty source copies nothing. Any other count starts at the source's current position.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  // The buffer is 1 MiB at most. For example, a 3 MiB copy moves in three 1 MiB pieces, and a
  // 3-byte copy uses a 3-byte buffer.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
  int64_t done = 0;
  while (done < count) {
    const int64_t piece = std::min<int64_t>(count - done, static_cast<int64_t>(buffer.size()));
    source.ReadBuffer(buffer.data(), piece);
    WriteBuffer(buffer.data(), piece);
    done += piece;
  }
  return done;
}

// ---- TMemoryStream ----

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  // Reading at or past the end gives 0, which ReadBuffer turns into EReadError.
  if (count <= 0 || position_ >= size_) return 0;
  const int64_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, data_.get() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  std::memcpy(WriteSpace(count), buffer, static_cast<size_t>(count));
  CommitWrite(count);
  return count;
}

// Only makes room; size and position change in CommitWrite. For example, with capacity 65536,
// position 60000 and count 10000, end 70000 triggers Reserve(max(70000, 131072, 65536)), which is
// 131072.
uint8_t* TMemoryStream::WriteSpace(int64_t count) {
  if (count < 0) count = 0;
  if (position_ > std::numeric_limits<int64_t>::max() - count) throw EOutOfMemory();
  const int64_t end = position_ + count;
  if (end > capacity_) {
    // Doubling keeps appends linear; small streams start at 64 KiB.
    Reserve(std::max({end, capacity_ * 2, int64_t{65536}}));
  }
  return data_.get() + position_;
}

void TMemoryStream::CommitWrite(int64_t count) {
  if (count <= 0) return;
  // Refuses a commit larger than the room reserved from the position.
  if (count > capacity_ - position_) throw EWriteError();
  // A position past the end leaves a gap, which reads as zeros like any grown part.
  if (position_ > size_)
    std::memset(data_.get() + size_, 0, static_cast<size_t>(position_ - size_));
  position_ += count;
  // The size only grows, so overwriting bytes inside the data leaves it unchanged.
  size_ = std::max(size_, position_);
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  position_ = ResolveSeek(offset, origin, position_, size_);
  return position_;
}

// Never shrinks. realloc keeps the existing bytes but leaves the new tail uninitialised, which is
// why SetSize and CommitWrite zero their gaps themselves.
void TMemoryStream::Reserve(int64_t capacity) {
  if (capacity <= capacity_) return;
  if (static_cast<uint64_t>(capacity) > std::numeric_limits<size_t>::max() / 2)
    throw EOutOfMemory();
  void* grown = std::realloc(data_.get(), static_cast<size_t>(capacity));
  if (grown == nullptr) throw EOutOfMemory();
  (void)data_.release();
  // The old pointer was released first because realloc may already have freed it; resetting
  // without the release would free it twice.
  data_.reset(static_cast<uint8_t*>(grown));
  capacity_ = capacity;
  AdviseBulkFill(data_.get(), capacity_);
}

// Growing reserves exactly newSize, with no doubling, and zero-fills from the old size. Shrinking
// keeps the capacity and pulls the position back to the new end.
void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw Exception("Stream seek error");
  if (newSize > capacity_) Reserve(newSize);
  if (newSize > size_) std::memset(data_.get() + size_, 0, static_cast<size_t>(newSize - size_));
  size_ = newSize;
  position_ = std::min(position_, size_);
}

// Frees the buffer; with capacity back at 0, the next write reserves 64 KiB again.
void TMemoryStream::Clear() {
  data_.reset();
  size_ = capacity_ = position_ = 0;
}

// The file is opened and measured before Clear, so a failed open leaves the stream as it was.
void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, TFileMode::fmOpenRead);
  const int64_t size = file.Size();
  Clear();
  // The file's bytes go straight into the reserved room; zero-filling it first would touch every
  // page twice.
  Reserve(size);
  file.ReadBuffer(data_.get(), size);
  size_ = size;
  position_ = 0;
}

// Writes all size_ bytes from the start, whatever the position.
void TMemoryStream::SaveToFile(const std::string& fileName) const {
  TFileStream file(fileName, TFileMode::fmCreate);
  file.WriteBuffer(data_.get(), size_);
}

// ---- TMappedFileStream (the mapping itself is the platform's) ----

int64_t TMappedFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= size_) return 0;
  const int64_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

// Takes nothing, so WriteBuffer or CopyFrom into this stream raises EWriteError.
int64_t TMappedFileStream::Write(const void*, int64_t) {
  return 0;
}

int64_t TMappedFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  position_ = ResolveSeek(offset, origin, position_, size_);
  return position_;
}

void TMappedFileStream::SetSize(int64_t) {
  throw EWriteError();
}

// ---- TDiscardStream ----

int64_t TDiscardStream::Read(void*, int64_t) {
  return 0;
}

// Counts the bytes without storing them; a gap left by a seek past the end counts towards the
// size.
int64_t TDiscardStream::Write(const void*, int64_t count) {
  if (count <= 0) return 0;
  if (position_ > std::numeric_limits<int64_t>::max() - count) throw EWriteError();
  position_ += count;
  size_ = std::max(size_, position_);
  return count;
}

int64_t TDiscardStream::Seek(int64_t offset, TSeekOrigin origin) {
  position_ = ResolveSeek(offset, origin, position_, size_);
  return position_;
}

// Only records the number, since there are no bytes to zero.
void TDiscardStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw Exception("Stream size error");
  size_ = newSize;
  position_ = std::min(position_, size_);
}

}  // namespace lumen
