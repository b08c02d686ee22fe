// DEFLATE decoding: canonical Huffman tables with a root level and second-level tables, a 64-bit
// bit buffer filled a word at a time, and a fast loop that runs while the input and the output
// room are far from their ends; near the ends a careful loop takes one symbol at a time and stops
// exactly where zlib's inflate would, so that pieces, progress and verdicts stay zlib's.
#include "archive/fast_inflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LUMEN_INFLATE_BMI2 1
#endif

namespace lumen {

namespace {

// Table entries: bits 0-7 the bits the entry consumes (a length's or a distance's code and extra
// bits together; a second-level pointer's root bits), bits 8-11 the code's own bits (a pointer's
// index bits), bits 12-15 flags, bits 16-31 the value (literal byte, base length or distance,
// second-level table offset). Flags rather than a kind number make the common tests one
// instruction each, and consuming by the low byte lets the bit count be reduced by the whole entry.
enum Flag : uint32_t {
  kLiteralFlag = 1u << 15,
  kExceptionalFlag = 1u << 14,  // a second-level pointer, the end of the block or an invalid code
  kSubtableFlag = 1u << 13,
  kEndOfBlockFlag = 1u << 12,
};

constexpr uint32_t Entry(uint32_t flags, unsigned codeBits, unsigned extra, unsigned value) {
  return (codeBits + extra) | codeBits << 8 | flags | value << 16;
}
constexpr uint32_t Pointer(unsigned rootBits, unsigned indexBits, unsigned offset) {
  return rootBits | indexBits << 8 | kExceptionalFlag | kSubtableFlag | offset << 16;
}
// Six bits, so that a shift by an entry needs no masking on processors that mask shift counts.
constexpr unsigned ConsumedOf(uint32_t e) {
  return e & 63;
}
constexpr unsigned CodeBitsOf(uint32_t e) {
  return (e >> 8) & 15;
}
constexpr unsigned ExtraOf(uint32_t e) {
  return ConsumedOf(e) - CodeBitsOf(e);
}
constexpr unsigned ValueOf(uint32_t e) {
  return e >> 16;
}
constexpr uint64_t Mask(unsigned bits) {
  return (uint64_t{1} << bits) - 1;
}

// Masks of extra bits by their count, one load instead of building each.
constexpr uint32_t kExtraMask[16] = {0,   1,   3,    7,    15,   31,   63,    127,
                                     255, 511, 1023, 2047, 4095, 8191, 16383, 32767};

// The extra bits of a length or distance entry, which follow its code: two instructions with BMI2
// (BZHI, SHRX), a table load and more without.
template <bool kBmi2>
inline unsigned ExtraValue(uint64_t bits, uint32_t e) {
#ifdef LUMEN_INFLATE_BMI2
  if constexpr (kBmi2) {
    // Written out for the assembler: GCC builds the mask of the portable form with three
    // instructions even where BZHI is allowed, and its intrinsic cannot be inlined into code that
    // is compiled for every x86-64. Only the BMI2 copy of the loop runs this.
    uint64_t low;
    asm("bzhiq %2, %1, %0" : "=r"(low) : "rm"(bits), "r"(uint64_t{ConsumedOf(e)}));
    return static_cast<unsigned>(low >> CodeBitsOf(e));
  }
#endif
  return static_cast<unsigned>((bits >> CodeBitsOf(e)) & kExtraMask[ExtraOf(e)]);
}

constexpr unsigned kLitRoot = 11;
constexpr unsigned kDistRoot = 8;
constexpr unsigned kCodeRoot = 7;
// Each second-level table serves codes longer than the root that share a root prefix, so there
// are at most as many as such codes, each of at most 2^(15 - root) entries.
constexpr size_t kLitTableSize = (size_t{1} << kLitRoot) + 288 * (size_t{1} << (15 - kLitRoot));
constexpr size_t kDistTableSize = (size_t{1} << kDistRoot) + 32 * (size_t{1} << (15 - kDistRoot));
constexpr size_t kCodeTableSize = size_t{1} << kCodeRoot;
// An unused code where a code is incomplete: reading its one bit is an error.
constexpr uint32_t kInvalidEntry = Entry(kExceptionalFlag, 1, 0, 0);

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                    11, 4,  12, 3, 13, 2, 14, 1, 15};

enum class Alphabet { kLitLen, kDist, kCodeLengths };

uint32_t Describe(Alphabet alphabet, unsigned symbol, unsigned length) {
  switch (alphabet) {
    case Alphabet::kLitLen:
      if (symbol < 256) return Entry(kLiteralFlag, length, 0, symbol);
      if (symbol == 256) return Entry(kExceptionalFlag | kEndOfBlockFlag, length, 0, 0);
      // 286 and 287 have codes in fixed blocks but stand for no length.
      if (symbol >= 286) return Entry(kExceptionalFlag, length, 0, 0);
      return Entry(0, length, kLengthExtra[symbol - 257], kLengthBase[symbol - 257]);
    case Alphabet::kDist:
      if (symbol >= 30) return Entry(kExceptionalFlag, length, 0, 0);
      return Entry(0, length, kDistExtra[symbol], kDistBase[symbol]);
    case Alphabet::kCodeLengths:
      return Entry(kLiteralFlag, length, 0, symbol);
  }
  return kInvalidEntry;
}

constexpr std::array<uint8_t, 256> BuildReversedBytes() {
  std::array<uint8_t, 256> r{};
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned i = 0; i < 8; ++i) r[b] |= static_cast<uint8_t>(((b >> i) & 1) << (7 - i));
  }
  return r;
}
constexpr std::array<uint8_t, 256> kReversedBytes = BuildReversedBytes();

// Codes longer than the root are few; each is reversed with two byte lookups.
unsigned Reverse(unsigned code, unsigned length) {
  const unsigned r16 =
      static_cast<unsigned>(kReversedBytes[code & 0xFF]) << 8 | kReversedBytes[(code >> 8) & 0xFF];
  return r16 >> (16 - length);
}

// Builds the table of a canonical code. False for a set of lengths zlib refuses: over-subscribed,
// or incomplete other than a literal/length or distance code whose longest length is 1.
//
// A table is built for every block, so the root is filled the cheap way: codes are taken in
// canonical order (by length, then symbol), each written once at its bit-reversed index in a table
// as wide as its length, and the table is doubled by copying before the next length. A copy
// repeats each entry wherever its code is a prefix; an index no code reaches keeps the invalid
// entry it started with.
bool BuildTable(Alphabet alphabet, const uint8_t* lengths, unsigned n, unsigned root,
                uint32_t* table) {
  unsigned count[16] = {};
  for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
  count[0] = 0;
  unsigned shortest = 0;
  unsigned longest = 0;
  for (unsigned l = 1; l <= 15; ++l) {
    if (count[l] == 0) continue;
    if (shortest == 0) shortest = l;
    longest = l;
  }
  // No codes at all: every read of a symbol fails, which zlib allows to be built.
  if (longest == 0) {
    std::fill(table, table + (size_t{1} << root), kInvalidEntry);
    return true;
  }
  int left = 1;
  for (unsigned l = 1; l <= 15; ++l) {
    left = left * 2 - static_cast<int>(count[l]);
    if (left < 0) return false;
  }
  if (left > 0 && (alphabet == Alphabet::kCodeLengths || longest != 1)) return false;

  // Symbols in canonical order.
  unsigned start[17] = {};
  for (unsigned l = 1; l <= 15; ++l) start[l + 1] = start[l] + count[l];
  uint16_t sorted[288];
  {
    unsigned at[16];
    std::copy(start, start + 16, at);
    for (unsigned s = 0; s < n; ++s) {
      if (lengths[s] != 0) sorted[at[lengths[s]]++] = static_cast<uint16_t>(s);
    }
  }

  const unsigned first = std::min(shortest, root);
  const unsigned shortCodes = start[root + 1];
  size_t width = size_t{1} << first;
  std::fill(table, table + width, kInvalidEntry);
  unsigned placed = 0;
  unsigned reversed = 0;  // the next code, bit-reversed, as an index into the table so far
  for (unsigned l = first; l <= root; ++l) {
    if (l > first) {
      std::memcpy(table + width, table, width * sizeof *table);
      width *= 2;
    }
    for (unsigned k = 0; k < count[l] && placed < shortCodes; ++k) {
      table[reversed] = Describe(alphabet, sorted[placed], l);
      if (++placed == shortCodes) break;
      // The next canonical code: add one to the code, which in reversed order carries from the
      // top bit down. The code is not over-subscribed, so a next code exists.
      const unsigned carry =
          1u << (std::bit_width(reversed ^ static_cast<unsigned>(width - 1)) - 1);
      reversed = (reversed & (carry - 1)) | carry;
    }
  }

  if (longest <= root) return true;
  unsigned next[16] = {};
  unsigned code = 0;
  for (unsigned l = 1; l <= 15; ++l) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  const unsigned subBits = longest - root;
  size_t used = size_t{1} << root;
  for (unsigned i = shortCodes; i < start[16]; ++i) {
    const unsigned s = sorted[i];
    const unsigned length = lengths[s];
    const unsigned codeReversed = Reverse(next[length]++, length);
    const unsigned prefix = codeReversed & static_cast<unsigned>(Mask(root));
    if ((table[prefix] & kSubtableFlag) == 0) {
      table[prefix] = Pointer(root, subBits, static_cast<unsigned>(used));
      std::fill(table + used, table + used + (size_t{1} << subBits), kInvalidEntry);
      used += size_t{1} << subBits;
    }
    const size_t base = ValueOf(table[prefix]);
    const unsigned subLength = length - root;
    const uint32_t e = Describe(alphabet, s, subLength);
    for (size_t j = codeReversed >> root; j < (size_t{1} << subBits); j += size_t{1} << subLength) {
      table[base + j] = e;
    }
  }
  return true;
}

// A block's literal/length table followed by its distance table, in one array: the current block's
// tables are one pointer, and the distance table lies at a fixed offset from the literal one.
constexpr size_t kCodeTablesSize = kLitTableSize + kDistTableSize;

struct FixedTables {
  uint32_t codes[kCodeTablesSize];
  FixedTables() {
    uint8_t lengths[288];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    BuildTable(Alphabet::kLitLen, lengths, 288, kLitRoot, codes);
    std::fill(lengths, lengths + 32, 5);
    BuildTable(Alphabet::kDist, lengths, 32, kDistRoot, codes + kLitTableSize);
  }
};

const FixedTables& Fixed() {
  static const FixedTables tables;
  return tables;
}

inline uint64_t LoadLittle64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline void Copy8(uint8_t* to, const uint8_t* from) {
  uint64_t v;
  std::memcpy(&v, from, sizeof v);
  std::memcpy(to, &v, sizeof v);
}

// Compiles to one unaligned vector load and store where the processor has them.
inline void Copy16(uint8_t* to, const uint8_t* from) {
  uint8_t v[16];
  std::memcpy(v, from, sizeof v);
  std::memcpy(to, v, sizeof v);
}

// The fast loop writes at most a match of 258 bytes per step, plus up to 29 bytes beyond its end
// from 16-byte copies, and reads 8 bytes per refill.
constexpr size_t kFastRoom = 258 + 32;
constexpr size_t kFastInput = 8;
constexpr size_t kWindow = 32768;

// For a match less than 8 bytes back: the least multiple of its distance that is at least 8.
constexpr uint8_t kRepeatPeriod[8] = {0, 8, 8, 9, 8, 10, 12, 14};

}  // namespace

struct TDeflateDecoder::Tables {
  uint32_t litDist[kCodeTablesSize];
  uint32_t codes[kCodeTableSize];
  uint8_t lengths[288 + 32];
};

// The tables are left uncleared: each is built before it is read, and every entry, however small,
// gets a decoder of its own.
TDeflateDecoder::TDeflateDecoder() : tables_(std::make_unique_for_overwrite<Tables>()) {}

TDeflateDecoder::~TDeflateDecoder() = default;

void TDeflateDecoder::SetInput(const uint8_t* data, size_t limit) noexcept {
  data_ = data;
  limit_ = limit;
}

TDeflateDecoder::Result TDeflateDecoder::Fail(const char* message) noexcept {
  state_ = State::kFailed;
  message_ = message;
  return Result::kFailed;
}

// Takes whole bytes into the bit buffer until it holds at least `bits` or the limit is reached.
bool TDeflateDecoder::Fill(unsigned bits) noexcept {
  while (count_ < bits) {
    if (position_ >= limit_) return false;
    bits_ |= uint64_t{data_[position_++]} << count_;
    count_ += 8;
  }
  return true;
}

void TDeflateDecoder::Drop(unsigned bits) noexcept {
  bits_ >>= bits;
  count_ -= bits;
}

TDeflateDecoder::Result TDeflateDecoder::Decode(uint8_t* out, size_t room,
                                                size_t& produced) noexcept {
  uint8_t* const begin = out;
  uint8_t* const end = out + room;
  history_ = static_cast<size_t>(std::min<uint64_t>(totalOut_, kWindow));
  Result result = Result::kInputUsed;
  for (bool going = true; going;) {
    switch (state_) {
      case State::kFailed:
        result = Result::kFailed;
        going = false;
        break;
      case State::kEnded:
        result = Result::kEnded;
        going = false;
        break;
      case State::kBlockHeader:
        result = BlockHeader();
        going = state_ != State::kBlockHeader && result != Result::kFailed;
        break;
      case State::kStored:
        result = Stored(out, end);
        going = state_ == State::kBlockHeader;
        break;
      case State::kCodes:
        result = Codes(begin, out, end);
        going = state_ == State::kBlockHeader;
        break;
    }
  }
  produced = static_cast<size_t>(out - begin);
  totalOut_ += produced;
  return result;
}

TDeflateDecoder::Result TDeflateDecoder::BlockHeader() noexcept {
  if (last_) {
    // The stream ends at the final block's end; what follows starts at the next whole byte.
    Drop(count_ % 8);
    trailer_ = position_ - count_ / 8;
    state_ = State::kEnded;
    return Result::kEnded;
  }
  const size_t position = position_;
  const uint64_t bits = bits_;
  const unsigned count = count_;
  if (!Fill(3)) return Result::kInputUsed;
  const bool last = (bits_ & 1) != 0;
  const unsigned type = (bits_ >> 1) & 3;
  Drop(3);
  Result result = Result::kInputUsed;
  switch (type) {
    case 0: {
      Drop(count_ % 8);
      if (!Fill(32)) break;
      const auto length = static_cast<unsigned>(bits_ & 0xFFFF);
      const auto complement = static_cast<unsigned>((bits_ >> 16) & 0xFFFF);
      if (length != (complement ^ 0xFFFF)) return Fail("invalid stored block lengths");
      Drop(32);
      // Stored bytes are copied from the input itself: whole bytes already in the buffer go back.
      position_ -= count_ / 8;
      bits_ = 0;
      count_ = 0;
      storedLeft_ = length;
      last_ = last;
      state_ = State::kStored;
      return Result::kInputUsed;
    }
    case 1:
      codes_ = Fixed().codes;
      last_ = last;
      state_ = State::kCodes;
      return Result::kInputUsed;
    case 2:
      result = DynamicHeader();
      if (result == Result::kFailed) return result;
      if (state_ == State::kCodes) {
        last_ = last;
        return result;
      }
      break;
    default:
      return Fail("invalid block type");
  }
  // Not all of the header is there yet: it is read again, whole, once more input is.
  position_ = position;
  bits_ = bits;
  count_ = count;
  return result;
}

TDeflateDecoder::Result TDeflateDecoder::DynamicHeader() noexcept {
  Tables& t = *tables_;
  if (!Fill(14)) return Result::kInputUsed;
  const unsigned nlen = 257 + static_cast<unsigned>(bits_ & 31);
  const unsigned ndist = 1 + static_cast<unsigned>((bits_ >> 5) & 31);
  const unsigned ncode = 4 + static_cast<unsigned>((bits_ >> 10) & 15);
  Drop(14);
  if (nlen > 286 || ndist > 30) return Fail("too many length or distance symbols");
  uint8_t codeLengths[19] = {};
  for (unsigned i = 0; i < ncode; ++i) {
    if (!Fill(3)) return Result::kInputUsed;
    codeLengths[kCodeOrder[i]] = static_cast<uint8_t>(bits_ & 7);
    Drop(3);
  }
  if (!BuildTable(Alphabet::kCodeLengths, codeLengths, 19, kCodeRoot, t.codes)) {
    return Fail("invalid code lengths set");
  }
  const unsigned total = nlen + ndist;
  for (unsigned have = 0; have < total;) {
    Fill(56);
    const uint32_t e = t.codes[bits_ & Mask(kCodeRoot)];
    const unsigned used = ConsumedOf(e);
    if (used > count_) return Result::kInputUsed;
    // With no code-length codes at all, zlib reads each unused one-bit code as a length of 0.
    const unsigned symbol = ValueOf(e);
    if (symbol < 16) {
      Drop(used);
      t.lengths[have++] = static_cast<uint8_t>(symbol);
      continue;
    }
    const unsigned extra = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
    if (used + extra > count_) return Result::kInputUsed;
    if (symbol == 16 && have == 0) return Fail("invalid bit length repeat");
    const unsigned value = (bits_ >> used) & static_cast<unsigned>(Mask(extra));
    const unsigned repeat = symbol == 16 ? 3 + value : symbol == 17 ? 3 + value : 11 + value;
    const uint8_t length = symbol == 16 ? t.lengths[have - 1] : 0;
    Drop(used + extra);
    if (have + repeat > total) return Fail("invalid bit length repeat");
    std::fill(t.lengths + have, t.lengths + have + repeat, length);
    have += repeat;
  }
  if (t.lengths[256] == 0) return Fail("invalid code -- missing end-of-block");
  if (!BuildTable(Alphabet::kLitLen, t.lengths, nlen, kLitRoot, t.litDist)) {
    return Fail("invalid literal/lengths set");
  }
  if (!BuildTable(Alphabet::kDist, t.lengths + nlen, ndist, kDistRoot, t.litDist + kLitTableSize)) {
    return Fail("invalid distances set");
  }
  codes_ = t.litDist;
  state_ = State::kCodes;
  return Result::kInputUsed;
}

TDeflateDecoder::Result TDeflateDecoder::Stored(uint8_t*& out, uint8_t* end) noexcept {
  while (storedLeft_ > 0) {
    if (position_ >= limit_) return Result::kInputUsed;
    if (out == end) return Result::kOutputFull;
    const size_t n = std::min({storedLeft_, limit_ - position_, static_cast<size_t>(end - out)});
    std::memcpy(out, data_ + position_, n);
    out += n;
    position_ += n;
    storedLeft_ -= n;
  }
  state_ = State::kBlockHeader;
  return Result::kInputUsed;
}

void TDeflateDecoder::CopyPending(uint8_t*& out, uint8_t* end) noexcept {
  const size_t n = std::min<size_t>(pendingLength_, static_cast<size_t>(end - out));
  const uint8_t* from = out - pendingDistance_;
  for (size_t i = 0; i < n; ++i) out[i] = from[i];
  out += n;
  pendingLength_ -= static_cast<unsigned>(n);
}

TDeflateDecoder::Result TDeflateDecoder::Codes(uint8_t* begin, uint8_t*& out,
                                               uint8_t* end) noexcept {
  if (pendingLength_ > 0) {
    CopyPending(out, end);
    if (pendingLength_ > 0) return Result::kOutputFull;
  }
  if (FastCodes(begin, out, end)) return Result::kInputUsed;
  if (state_ != State::kCodes)
    return state_ == State::kFailed ? Result::kFailed : Result::kInputUsed;
  return CarefulCodes(begin, out, end);
}

// Far from the ends of input and output: one refill per step gives the bits of a whole
// literal/length, distance and their extra bits, and every match fits. True at a block's end.
// Inlined into each processor variant so that each is compiled whole for its instructions.
template <bool kBmi2>
#if defined(__GNUC__) || defined(__clang__)
__attribute__((always_inline))
#endif
inline bool
TDeflateDecoder::FastLoop(uint8_t* begin, uint8_t*& outRef, uint8_t* end) noexcept {
  if (limit_ - position_ < kFastInput || static_cast<size_t>(end - outRef) < kFastRoom) {
    return false;
  }
  const uint8_t* in = data_ + position_;
  const uint8_t* const inLast = data_ + (limit_ - kFastInput);
  uint8_t* out = outRef;
  uint8_t* const outLast = end - kFastRoom;
  uint64_t bits = bits_;
  // Only the low byte counts: an entry is subtracted whole, and what it borrows from the bits
  // above is never read.
  uint32_t count = count_;
  const uint32_t* const lit = codes_;
  const uint32_t* const dist = codes_ + kLitTableSize;
  // Output before this point may not be referred to: the stream's first byte, or 32 KiB back.
  const uint8_t* const floor = begin - history_;
  const char* failure = nullptr;
  bool ended = false;
  // Whole bytes of input up to 56 bits or more; bits above the count are the next bytes' own.
  const auto refill = [&] {
    bits |= LoadLittle64(in) << (count & 63);
    in += 7 - ((count >> 3) & 7);
    count |= 56;
  };
  const auto consume = [&](uint32_t entry) {
    bits >>= ConsumedOf(entry);
    count -= entry;
  };
  refill();
  // The next symbol's entry, looked up while at least the root's bits are in the buffer.
  uint32_t e = lit[bits & Mask(kLitRoot)];
  for (;;) {
    if (e & kLiteralFlag) {
      // Up to three literals of at most 11 bits each: 33 of the 56 bits, which leaves the root's
      // bits for the next lookup.
      consume(e);
      *out++ = static_cast<uint8_t>(ValueOf(e));
      e = lit[bits & Mask(kLitRoot)];
      if (e & kLiteralFlag) {
        consume(e);
        *out++ = static_cast<uint8_t>(ValueOf(e));
        e = lit[bits & Mask(kLitRoot)];
        if (e & kLiteralFlag) {
          consume(e);
          *out++ = static_cast<uint8_t>(ValueOf(e));
          e = lit[bits & Mask(kLitRoot)];
        }
      }
      if (in > inLast || out > outLast) break;
      refill();
      continue;
    }
    if (e & kExceptionalFlag) {
      if (e & kSubtableFlag) {
        consume(e);
        e = lit[ValueOf(e) + (bits & Mask(CodeBitsOf(e)))];
        if (e & kLiteralFlag) {
          consume(e);
          *out++ = static_cast<uint8_t>(ValueOf(e));
          if (in > inLast || out > outLast) break;
          refill();
          e = lit[bits & Mask(kLitRoot)];
          continue;
        }
      }
      if (e & kEndOfBlockFlag) {
        consume(e);
        ended = true;
        break;
      }
      if (e & kExceptionalFlag) {
        failure = "invalid literal/length code";
        break;
      }
    }
    const unsigned length = ValueOf(e) + ExtraValue<kBmi2>(bits, e);
    consume(e);
    uint32_t d = dist[bits & Mask(kDistRoot)];
    if (d & kExceptionalFlag) {
      if (d & kSubtableFlag) {
        consume(d);
        d = dist[ValueOf(d) + (bits & Mask(CodeBitsOf(d)))];
      }
      if (d & kExceptionalFlag) {
        failure = "invalid distance code";
        break;
      }
    }
    const size_t distance = ValueOf(d) + ExtraValue<kBmi2>(bits, d);
    consume(d);
    if (distance > static_cast<size_t>(out - floor)) {
      failure = "invalid distance too far back";
      break;
    }
    // The next entry is looked up before the copy, so that the two overlap.
    const bool more = in <= inLast;
    if (more) {
      refill();
      e = lit[bits & Mask(kLitRoot)];
    }
    const uint8_t* from = out - distance;
    uint8_t* const stop = out + length;
    if (distance >= 16) {
      // Most matches are short: two 16-byte copies cover them without a loop.
      Copy16(out, from);
      Copy16(out + 16, from + 16);
      out += 32;
      from += 32;
      while (out < stop) {
        Copy16(out, from);
        out += 16;
        from += 16;
      }
    } else if (distance >= 8) {
      // Three words cover most matches without a loop.
      Copy8(out, from);
      Copy8(out + 8, from + 8);
      Copy8(out + 16, from + 16);
      out += 24;
      from += 24;
      while (out < stop) {
        Copy8(out, from);
        out += 8;
        from += 8;
      }
    } else if (distance == 1) {
      // A run of one byte, common in executables' padding: words of that byte.
      const uint64_t word = from[0] * uint64_t{0x0101010101010101};
      do {
        std::memcpy(out, &word, sizeof word);
        out += 8;
      } while (out < stop);
    } else {
      // The first 8 bytes one by one; after them the output repeats with a period of at least
      // 8 that is a multiple of the distance, and words can be copied from that far back.
      for (int i = 0; i < 8; ++i) out[i] = from[i];
      out += 8;
      from = out - kRepeatPeriod[distance];
      while (out < stop) {
        Copy8(out, from);
        out += 8;
        from += 8;
      }
    }
    out = stop;
    if (!more || out > outLast) break;
  }
  position_ = static_cast<size_t>(in - data_);
  bits_ = bits;
  count_ = count & 0xFF;
  outRef = out;
  if (failure != nullptr) {
    Fail(failure);
    return false;
  }
  if (ended) state_ = State::kBlockHeader;
  return ended;
}

#ifdef LUMEN_INFLATE_BMI2
namespace {

bool HasBmi2() noexcept {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2");
  }();
  return has;
}

}  // namespace

// The same loop compiled for BMI2, where shifts by a variable count (every symbol's) and masks of
// a variable width are one instruction each instead of several.
__attribute__((target("bmi2"))) bool TDeflateDecoder::FastCodesBmi2(uint8_t* begin, uint8_t*& out,
                                                                    uint8_t* end) noexcept {
  return FastLoop<true>(begin, out, end);
}
#endif

bool TDeflateDecoder::FastCodes(uint8_t* begin, uint8_t*& out, uint8_t* end) noexcept {
#ifdef LUMEN_INFLATE_BMI2
  if (HasBmi2()) return FastCodesBmi2(begin, out, end);
#endif
  return FastLoop<false>(begin, out, end);
}

// One symbol at a time, each taken only once all of its bits are within the limit, and written
// only where there is room: where this stops is where zlib's inflate stops.
TDeflateDecoder::Result TDeflateDecoder::CarefulCodes(uint8_t* begin, uint8_t*& out,
                                                      uint8_t* end) noexcept {
  for (;;) {
    Fill(56);
    const uint32_t* const lit = codes_;
    const uint32_t* const dist = codes_ + kLitTableSize;
    uint32_t e = lit[bits_ & Mask(kLitRoot)];
    unsigned used = CodeBitsOf(e);
    if (e & kSubtableFlag) {
      e = lit[ValueOf(e) + ((bits_ >> kLitRoot) & Mask(CodeBitsOf(e)))];
      used = kLitRoot + CodeBitsOf(e);
    }
    if (used > count_) return Result::kInputUsed;
    if (e & kLiteralFlag) {
      if (out == end) return Result::kOutputFull;
      Drop(used);
      *out++ = static_cast<uint8_t>(ValueOf(e));
      continue;
    }
    if (e & kEndOfBlockFlag) {
      Drop(used);
      state_ = State::kBlockHeader;
      return Result::kInputUsed;
    }
    if (e & kExceptionalFlag) return Fail("invalid literal/length code");
    const unsigned codeBits = used;
    used += ExtraOf(e);
    if (used > count_) return Result::kInputUsed;
    const unsigned length =
        ValueOf(e) + static_cast<unsigned>((bits_ >> codeBits) & Mask(ExtraOf(e)));
    uint32_t d = dist[(bits_ >> used) & Mask(kDistRoot)];
    unsigned dused = CodeBitsOf(d);
    if (d & kSubtableFlag) {
      d = dist[ValueOf(d) + ((bits_ >> (used + kDistRoot)) & Mask(CodeBitsOf(d)))];
      dused = kDistRoot + CodeBitsOf(d);
    }
    if (used + dused > count_) return Result::kInputUsed;
    if (d & kExceptionalFlag) return Fail("invalid distance code");
    const unsigned distanceBits = used + dused;
    if (distanceBits + ExtraOf(d) > count_) return Result::kInputUsed;
    const size_t distance =
        ValueOf(d) + static_cast<size_t>((bits_ >> distanceBits) & Mask(ExtraOf(d)));
    if (out == end) return Result::kOutputFull;
    if (distance > history_ + static_cast<size_t>(out - begin)) {
      return Fail("invalid distance too far back");
    }
    Drop(distanceBits + ExtraOf(d));
    pendingLength_ = length;
    pendingDistance_ = static_cast<unsigned>(distance);
    CopyPending(out, end);
    if (pendingLength_ > 0) return Result::kOutputFull;
  }
}

}  // namespace lumen
