// Seekable byte streams: the abstract TStream, the growable in-memory TMemoryStream and the
// file-backed TFileStream. Sizes and positions are 64-bit everywhere.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace lumen {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Reads up to count bytes at the position; returns how many arrived (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes up to count bytes at the position; returns how many the stream took.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position and returns it. A position before the start raises; one past the end is
  // allowed (reads there give nothing, writes extend the stream).
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual void SetSize(int64_t newSize) = 0;
  virtual int64_t Size() = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

  // Exact forms: raise EReadError / EWriteError when fewer bytes move than asked.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);

  // Copies count bytes from source's position (count 0: the whole source from its start).
  int64_t CopyFrom(TStream& source, int64_t count);
};

// Growable in-memory stream. Growth is geometric, so appending n bytes costs O(n) overall.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  ~TMemoryStream() override = default;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  int64_t Size() override { return size_; }

  const uint8_t* Memory() const noexcept { return data_.get(); }
  uint8_t* Memory() noexcept { return data_.get(); }
  // Makes room for at least capacity bytes without changing the size.
  void Reserve(int64_t capacity);
  int64_t Capacity() const noexcept { return capacity_; }
  // Writing in place, for a producer that fills memory itself: WriteSpace makes room for count
  // bytes at the position and returns it; CommitWrite(n) then takes in the first n of them just
  // as Write of those bytes would have. Any other call on the stream in between voids the room.
  uint8_t* WriteSpace(int64_t count);
  void CommitWrite(int64_t count);
  void Clear();
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;

 private:
  struct FreeDeleter {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<uint8_t, FreeDeleter> data_;
  int64_t size_ = 0;
  int64_t capacity_ = 0;
  int64_t position_ = 0;
};

// A stream that takes every byte and keeps none, only the size they make: checking what an
// extraction would write without holding it.
class TDiscardStream : public TStream {
 public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  int64_t Size() override { return size_; }

 private:
  int64_t position_ = 0;
  int64_t size_ = 0;
};

// A file mapped read-only into memory and read as a stream: the bytes are the file's pages, read
// in place through Memory() or copied out by Read, and only the pages touched become resident.
// Writes take nothing and SetSize raises. Raises EFOpenError when the file cannot be opened or
// mapped, a file larger than the process can address included (on 32 bits). The file must not
// shrink while it is mapped (reading a page past its end would fault).
class TMappedFileStream : public TStream {
 public:
  explicit TMappedFileStream(const std::string& fileName);
  ~TMappedFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  int64_t Size() override { return size_; }

  // Null for an empty file.
  const uint8_t* Memory() const noexcept { return data_; }

 private:
  const uint8_t* data_ = nullptr;
  int64_t size_ = 0;
  int64_t position_ = 0;
};

enum class TFileMode {
  fmOpenRead,  // existing file, read only
  // Existing regular file, read only, no other exclusive opener (advisory lock). Anything else
  // (a FIFO, a device, a folder) is refused without waiting for another party to open it.
  fmOpenReadExclusive,
  // Existing regular file, read only, taking no lock and letting others read, write or remove it
  // meanwhile: for files other users may hold open, which must never be able to stop the reader.
  // Anything but a regular file is refused without waiting, as above.
  fmOpenReadShared,
  fmOpenReadWrite,  // existing file, read and write
  fmCreate          // create or truncate, read and write
};

class TFileStream : public TStream {
 public:
  // Raises EFOpenError naming the file and the system's reason.
  TFileStream(const std::string& fileName, TFileMode mode);
  // Takes over a handle the caller opened (a descriptor on Linux, a HANDLE on Windows), with its
  // position; it is closed with the stream. fileName is only what failures name.
  TFileStream(std::string fileName, intptr_t adoptedHandle) noexcept;
  ~TFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  int64_t Size() override;

  const std::string& FileName() const noexcept { return fileName_; }
  // Pushes written bytes to the disk; raises on failure.
  void Flush();

 private:
  std::string fileName_;
  // A descriptor on Linux, a HANDLE on Windows; -1 (INVALID_HANDLE_VALUE there) when none.
  intptr_t handle_ = -1;
};

}  // namespace lumen
