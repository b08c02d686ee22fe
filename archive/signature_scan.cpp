// Chunked forward signature search.
#include "archive/signature_scan.h"

#include <algorithm>
#include <cstring>

#include "platform/stream.h"

namespace lumen {

namespace {

constexpr int64_t kSigLen = 4;

// The first occurrence of the signature in [begin, end), or end. Candidates for its first byte
// come from memchr at library speed; a byte-by-byte search costs several times more, in fuzzing
// builds most of all, where every comparison of an instrumented loop is traced.
const uint8_t* FindIn(const uint8_t* begin, const uint8_t* end, const uint8_t* sig) {
  while (end - begin >= kSigLen) {
    const void* candidate = std::memchr(begin, sig[0], static_cast<size_t>(end - begin - 3));
    if (candidate == nullptr) break;
    const auto* at = static_cast<const uint8_t*>(candidate);
    if (std::memcmp(at, sig, kSigLen) == 0) return at;
    begin = at + 1;
  }
  return end;
}

}  // namespace

const uint8_t* FindSignature(const uint8_t* begin, const uint8_t* end,
                             uint32_t signature) noexcept {
  const uint8_t sig[kSigLen] = {
      static_cast<uint8_t>(signature), static_cast<uint8_t>(signature >> 8),
      static_cast<uint8_t>(signature >> 16), static_cast<uint8_t>(signature >> 24)};
  return FindIn(begin, end, sig);
}

TSignatureScanner::TSignatureScanner(TStream& stream, uint32_t signature, int64_t chunkSize)
    : stream_(stream), chunkSize_(std::max<int64_t>(chunkSize, 2 * kSigLen)) {
  for (int k = 0; k < 4; ++k) sig_[k] = static_cast<uint8_t>(signature >> (8 * k));
}

bool TSignatureScanner::Load(int64_t from) {
  const int64_t size = stream_.Size();
  if (from < 0 || from > size - kSigLen) return false;
  const int64_t n = std::min(chunkSize_, size - from);
  buffer_.resize(static_cast<size_t>(n));
  stream_.Seek(from, TSeekOrigin::soBeginning);
  stream_.ReadBuffer(buffer_.data(), n);
  bufferStart_ = from;
  bufferEnd_ = from + n;
  return true;
}

int64_t TSignatureScanner::Find(int64_t from) {
  if (from < 0) from = 0;
  // An archive in memory is searched where it lies: copying it chunk by chunk into a buffer only
  // costs an allocation and a copy per chunk.
  if (auto* memory = dynamic_cast<TMemoryStream*>(&stream_)) {
    const int64_t size = memory->Size();
    if (from > size - kSigLen) return -1;
    const uint8_t* base = memory->Memory();
    const uint8_t* hit = FindIn(base + from, base + size, sig_);
    return hit == base + size ? -1 : hit - base;
  }
  for (;;) {
    // Reuse the chunk in hand when the search starts inside it with room for a whole signature.
    if (bufferStart_ < 0 || from < bufferStart_ || from + kSigLen > bufferEnd_) {
      if (!Load(from)) return -1;
    }
    const uint8_t* end = buffer_.data() + buffer_.size();
    const uint8_t* hit = FindIn(buffer_.data() + (from - bufferStart_), end, sig_);
    if (hit != end) return bufferStart_ + (hit - buffer_.data());
    if (bufferEnd_ >= stream_.Size()) return -1;
    // The next chunk starts early enough to catch a signature cut by this chunk's end.
    from = bufferEnd_ - (kSigLen - 1);
  }
}

}  // namespace lumen
