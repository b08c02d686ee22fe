// Decoding one entry of a loaded directory into a sink: the one place where entry data is read,
// decrypted, inflated and checked, used by the archiver component and by the tools alike.
//
// Contract: Extract reads the entry's local header and data from the archive stream and hands the
// decoded bytes to the sink, never more than the size the directory declares. It returns what
// became of the entry; the only exceptions it raises are the stream's (EReadError for a header or
// data outside the stream) and whatever the sink or the hooks raise.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/stream.h"

namespace lumen {

class TZADirManager;

// Where decoded bytes go.
class TEntrySink {
 public:
  TEntrySink() = default;
  TEntrySink(const TEntrySink&) = delete;
  TEntrySink& operator=(const TEntrySink&) = delete;
  virtual ~TEntrySink() = default;

  // Takes all count bytes, or returns false when the extraction has to stop.
  virtual bool Write(const uint8_t* bytes, int64_t count) = 0;
  // The entry will decode to about this many bytes (never more than the data can give).
  virtual void Expect(int64_t bytes);
  // A sink that keeps the entry in contiguous memory gives room for count bytes at its end
  // (null otherwise); Commit(n) then takes the first n of them as Write would.
  virtual uint8_t* Room(int64_t count);
  virtual void Commit(int64_t count);
  // Whether the sink keeps the entry in contiguous memory; Taken() is then where its first byte
  // lies (the bytes taken so far follow it).
  virtual bool InMemory() const;
  virtual const uint8_t* Taken() const;
  // True when the sink writes into this stream, which then cannot be read in place.
  virtual bool WritesInto(const TStream& stream) const;
};

// A sink writing at a stream's position. A plain memory stream is written in place; a stream that
// takes fewer bytes than given is asked again from the same position as long as `full` says so.
class TStreamSink final : public TEntrySink {
 public:
  explicit TStreamSink(TStream& stream, std::function<bool()> full = {});

  bool Write(const uint8_t* bytes, int64_t count) override;
  void Expect(int64_t bytes) override;
  uint8_t* Room(int64_t count) override;
  void Commit(int64_t count) override;
  bool InMemory() const override { return memory_ != nullptr; }
  const uint8_t* Taken() const override;
  bool WritesInto(const TStream& stream) const override { return &stream == &stream_; }

 private:
  TStream& stream_;
  std::function<bool()> full_;
  // Set only for the exact memory class: a derived one may do more in Write.
  TMemoryStream* memory_ = nullptr;
  int64_t start_ = 0;
};

enum class TEntryOutcome {
  kIntact,     // every byte written; size and CRC-32 (or AES code) checked
  kDamaged,    // data, size or check failed, or the method is not one this reader decodes
  kDeflate64,  // method 9, which this reader does not decode
  kSkipped,    // encrypted, and the password source gave up
  kCancelled,  // the progress hook or the sink stopped the extraction
};

// Raises the archiver's exception (without a component name) for an outcome that is a failure of
// the entry itself: native code 8 when damaged, 55 for Deflate64. Returns for the others.
void RaiseEntryFailure(TEntryOutcome outcome);

struct TEntryHooks {
  // Tried first; replaced by what askPassword gives.
  std::string password;
  // Asked while the password does not open the entry: puts another in password and returns true,
  // or returns false to skip the entry. Without it an entry the password does not open is skipped.
  std::function<bool(const std::u16string& entryName, std::string& password)> askPassword;
  // Called before each piece of output with the bytes decoded so far and the entry's size (2 for
  // an empty entry); false cancels.
  std::function<bool(int64_t done, int64_t total)> progress;
};

class TEntryReader {
 public:
  // Both must outlive the reader; the archive stream's position is moved.
  TEntryReader(TStream& archive, const TZADirManager& directory);

  // The entry at a directory index (which must be valid) into the sink, at its position.
  TEntryOutcome Extract(int32_t index, TEntrySink& sink, TEntryHooks& hooks);

 private:
  TStream& archive_;
  const TZADirManager& directory_;
};

}  // namespace lumen
