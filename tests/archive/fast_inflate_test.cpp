// Our deflate decoder against zlib: hand-made streams that zlib refuses or accepts at the edges of
// what it allows (each refused for zlib's own reason, or accepted as zlib accepts it), real
// streams of every level and strategy, and the kept fuzz inputs, all driven through the reader's
// inflater in pieces and chunks from a few bytes to a mebibyte, with identical progress steps,
// bytes and verdicts.
#include "archive/fast_inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "archive/zip_writer.h"
#include "fuzz/inflate_diff_driver.h"

namespace lumen {
namespace {

using Bytes = std::vector<uint8_t>;

// Packs bits into bytes the way deflate reads them. Put sends a value's low bit first. PutBit
// fills each byte from bit 0 upward and appends a fresh zero byte whenever the previous one is
// full.
class BitWriter {
 public:
  void Put(uint32_t value, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i) PutBit((value >> i) & 1);
  }
  // Huffman codes go most significant bit first.
  void Code(uint32_t code, unsigned length) {
    // Counts down from length-1 to 0, so the code's top bit goes out first. For example, code
    // 0b110 of length 3 writes 1, 1, 0.
    for (unsigned i = length; i-- > 0;) PutBit((code >> i) & 1);
  }
  void Align() {
    while (used_ != 0) PutBit(0);
  }
  void Byte(uint8_t b) { Put(b, 8); }
  // Pads the last byte with zero bits, so every built stream ends on a byte boundary and nothing
  // follows it.
  Bytes Done() {
    Align();
    return bytes_;
  }

 private:
  void PutBit(uint32_t bit) {
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<uint8_t>(bit << used_);
    // used_ is the number of bits already in the last byte. Zero means the next bit needs a new
    // byte.
    used_ = (used_ + 1) % 8;
  }
  Bytes bytes_;
  unsigned used_ = 0;
};

// The canonical codes of a set of lengths.
std::vector<uint32_t> Canonical(const std::vector<uint8_t>& lengths) {
  // Counts the codes of each length and zeroes count[0], so unused symbols shift nothing. The
  // first code of each length is (first code of the previous length + its count) << 1, and symbols
  // of one length then take consecutive codes in symbol order. For kRepeatLengths, count[2]=3 and
  // next[2]=0, so symbols 0, 16 and 18 get 00, 01 and 10, and 11 is left unused. Lengths must lie
  // in 0..15.
  unsigned count[16] = {};
  for (uint8_t l : lengths) ++count[l];
  count[0] = 0;
  unsigned next[16] = {};
  unsigned code = 0;
  for (unsigned l = 1; l < 16; ++l) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  }
  return codes;
}

// A fixed block's literal/length symbol.
void Fixed(BitWriter& w, unsigned symbol) {
  // Deflate's fixed code. Symbols 0-143 are 8 bits from 0x30, 144-255 are 9 bits from 0x190,
  // 256-279 are 7 bits from 0, and 280-287 are 8 bits from 0xC0. Symbols 286 and 287 get codes
  // here as well, which lets the cases send them.
  if (symbol < 144) return w.Code(0x30 + symbol, 8);
  if (symbol < 256) return w.Code(0x190 + symbol - 144, 9);
  if (symbol < 280) return w.Code(symbol - 256, 7);
  w.Code(0xC0 + symbol - 280, 8);
}

// The order in which a dynamic header sends the 19 code-length-code lengths. Callers give the
// lengths in symbol order, and this table picks them out.
constexpr unsigned kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A code-length symbol, or in FixedStream a distance code, followed by extraBits bits of extra,
// written low bit first.
struct Symbol {
  unsigned symbol;
  unsigned extra = 0;
  unsigned extraBits = 0;
};

// A dynamic block's header: counts, the code-length code's lengths (19, in symbol order), then the
// given code-length symbols with their extra bits.
void DynamicHeader(BitWriter& w, unsigned nlen, unsigned ndist,
                   const std::vector<uint8_t>& codeLengthLengths,
                   const std::vector<Symbol>& symbols) {
  // Writes final-block bit 1 and block type 2 (dynamic). HLIT and HDIST are biased by 257 and 1.
  // An HCLEN of 15 always announces all 19 lengths. nlen 287 or ndist 31 still fit in 5 bits,
  // which is how the over-limit headers are built.
  w.Put(1, 1);
  w.Put(2, 2);
  w.Put(nlen - 257, 5);
  w.Put(ndist - 1, 5);
  w.Put(15, 4);
  for (unsigned s : kOrder) w.Put(codeLengthLengths[s], 3);
  const std::vector<uint32_t> codes = Canonical(codeLengthLengths);
  // Nothing checks that a sent symbol has a nonzero length. Extra bits follow each code directly.
  for (const Symbol& s : symbols) {
    w.Code(codes[s.symbol], codeLengthLengths[s.symbol]);
    w.Put(s.extra, s.extraBits);
  }
}

// Code lengths 0 to 15 each as a 4-bit code; no repeats.
const std::vector<uint8_t> kPlainLengths = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
                                            4, 4, 4, 4, 4, 4, 0, 0, 0};
// Only 0, 16 and 18, each a 2-bit code (incomplete by one code, which zlib refuses), or with 1 too.
const std::vector<uint8_t> kRepeatLengths = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             0, 0, 0, 0, 0, 0, 2, 0, 2};

// Turns each length into a code-length symbol of the same value with no extras. This works only
// with kPlainLengths, where symbols 0..15 all have codes.
std::vector<Symbol> Plain(const std::vector<uint8_t>& lengths) {
  std::vector<Symbol> out;
  for (uint8_t l : lengths) out.push_back({l});
  return out;
}

struct InflateCase {
  const char* label;
  Bytes stream;
  // When set, this is the exact text of zlib's msg, and the test compares it verbatim.
  const char* zlibMessage;  // null: accepted
};

// gtest prints parameters through this, so failures show the label instead of a byte dump.
void PrintTo(const InflateCase& c, std::ostream* os) {
  *os << c.label;
}

// Writes final-block bit 1 and block type 1 (fixed). After each length symbol (above 256) it
// writes the next distance as a 5-bit code, if one is left. Symbol 257 is length 3 with no extra
// bits, and distance code 1 is distance 2. So after one literal 'a' the distance reaches too far
// back, while after 'a' and 'b' it reaches exactly the start and yields "ababa".
Bytes FixedStream(const std::vector<unsigned>& symbols, std::vector<Symbol> distances = {}) {
  BitWriter w;
  w.Put(1, 1);
  w.Put(1, 2);
  size_t d = 0;
  for (unsigned s : symbols) {
    Fixed(w, s);
    if (s > 256 && d < distances.size()) {
      w.Code(distances[d].symbol, 5);
      w.Put(distances[d].extra, distances[d].extraBits);
      ++d;
    }
  }
  return w.Done();
}

// Pads the literal lengths to nlen, appends the distance lengths padded to ndist, and sends them
// all as plain length symbols with no repeats. With endOfBlock, the block is closed by symbol
// 256's code, taken from the literal lengths alone, so any accepted case outputs nothing.
Bytes Dynamic(unsigned nlen, unsigned ndist, const std::vector<uint8_t>& lit,
              const std::vector<uint8_t>& dist, bool endOfBlock) {
  BitWriter w;
  std::vector<uint8_t> all = lit;
  all.resize(nlen, 0);
  all.insert(all.end(), dist.begin(), dist.end());
  all.resize(nlen + ndist, 0);
  DynamicHeader(w, nlen, ndist, kPlainLengths, Plain(all));
  if (endOfBlock) {
    std::vector<uint8_t> litLengths(all.begin(), all.begin() + nlen);
    w.Code(Canonical(litLengths)[256], litLengths[256]);
  }
  return w.Done();
}

std::vector<uint8_t> OnlyEndOfBlock(uint8_t length) {
  std::vector<uint8_t> lit(257, 0);
  lit[256] = length;
  return lit;
}

std::vector<InflateCase> Cases() {
  std::vector<InflateCase> cases;
  cases.push_back({"LengthSymbol286", FixedStream({'a', 286, 256}), "invalid literal/length code"});
  cases.push_back({"LengthSymbol287", FixedStream({'a', 287, 256}), "invalid literal/length code"});
  cases.push_back(
      {"DistanceSymbol30", FixedStream({'a', 257, 256}, {{30}}), "invalid distance code"});
  cases.push_back(
      {"DistanceSymbol31", FixedStream({'a', 257, 256}, {{31}}), "invalid distance code"});
  cases.push_back(
      {"DistanceTooFarBack", FixedStream({'a', 257, 256}, {{1}}), "invalid distance too far back"});
  cases.push_back({"DistanceAsFarAsTheOutput", FixedStream({'a', 'b', 257, 256}, {{1}}), nullptr});
  // The low bit is the final flag, and the next two bits, 11, are block type 3.
  cases.push_back({"ReservedBlockType", {0x07}, "invalid block type"});
  // A stored block: LEN is 5 little-endian, and NLEN must be its one's complement, bytes FA FF. FA
  // FE breaks that.
  cases.push_back({"StoredLengthsDisagree",
                   {0x01, 0x05, 0x00, 0xFA, 0xFE, 1, 2, 3, 4, 5},
                   "invalid stored block lengths"});
  cases.push_back({"StoredLengthsAgree", {0x01, 0x05, 0x00, 0xFA, 0xFF, 1, 2, 3, 4, 5}, nullptr});
  {
    BitWriter w;
    // No length symbols follow, since zlib refuses at the counts.
    DynamicHeader(w, 287, 1, kPlainLengths, {});
    cases.push_back({"Header287LengthCodes", w.Done(), "too many length or distance symbols"});
  }
  {
    BitWriter w;
    DynamicHeader(w, 257, 31, kPlainLengths, {});
    cases.push_back({"Header31DistanceCodes", w.Done(), "too many length or distance symbols"});
  }
  {
    BitWriter w;
    DynamicHeader(w, 257, 1, kRepeatLengths, {});
    cases.push_back({"IncompleteCodeLengthCode", w.Done(), "invalid code lengths set"});
  }
  // Giving symbol 1 a length too makes four 2-bit codes, a complete code: 0→00, 1→01, 16→10,
  // 18→11.
  std::vector<uint8_t> repeats = kRepeatLengths;
  repeats[1] = 2;
  {
    BitWriter w;
    // Symbol 16 with extra 0 repeats the previous length 3 times, but no length precedes it.
    DynamicHeader(w, 257, 1, repeats, {{16, 0, 2}});
    cases.push_back({"RepeatWithNothingBefore", w.Done(), "invalid bit length repeat"});
  }
  {
    BitWriter w;
    // Each 18 with extra 127 means 11+127 = 138 zeros. Two of them give 276, past the 258 lengths
    // that 257+1 announce.
    DynamicHeader(w, 257, 1, repeats, {{18, 127, 7}, {18, 127, 7}});
    cases.push_back({"RepeatPastTheLastLength", w.Done(), "invalid bit length repeat"});
  }
  {
    BitWriter w;
    // 138 + (11+109) = 258 exactly fills the lengths, but they are all zero, so symbol 256 gets no
    // code.
    DynamicHeader(w, 257, 1, repeats, {{18, 127, 7}, {18, 109, 7}});
    cases.push_back({"NoEndOfBlockCode", w.Done(), "invalid code -- missing end-of-block"});
  }
  // Two 2-bit codes fill only half the code space. That is not the single 1-bit code zlib lets
  // pass.
  std::vector<uint8_t> twoOfLengthTwo = OnlyEndOfBlock(2);
  twoOfLengthTwo['a'] = 2;
  cases.push_back({"IncompleteLiteralCode", Dynamic(257, 1, twoOfLengthTwo, {1}, true),
                   "invalid literal/lengths set"});
  std::vector<uint8_t> overfull = OnlyEndOfBlock(1);
  overfull['a'] = 1;
  overfull['b'] = 1;
  cases.push_back({"OversubscribedLiteralCode", Dynamic(257, 1, overfull, {1}, true),
                   "invalid literal/lengths set"});
  // Three 1-bit distance codes oversubscribe. {2, 2, 0} leaves half the space unused.
  cases.push_back({"OversubscribedDistanceCode",
                   Dynamic(257, 3, OnlyEndOfBlock(1), {1, 1, 1}, true), "invalid distances set"});
  cases.push_back({"IncompleteDistanceCode", Dynamic(257, 3, OnlyEndOfBlock(1), {2, 2, 0}, true),
                   "invalid distances set"});
  // zlib allows an incomplete code whose only code has length 1, and a distance code of none.
  cases.push_back(
      {"EndOfBlockTheOnlyCode", Dynamic(257, 1, OnlyEndOfBlock(1), {1}, true), nullptr});
  cases.push_back({"NoDistanceCodes", Dynamic(257, 1, OnlyEndOfBlock(1), {0}, true), nullptr});
  cases.push_back(
      {"OneDistanceCodeOfLengthOne", Dynamic(257, 2, OnlyEndOfBlock(1), {0, 1}, true), nullptr});
  return cases;
}

struct Verdict {
  bool failed = false;
  std::string message;
  Bytes output;
};

// A single Decode call over the whole stream into 64 KiB, which is ample for these cases. Only
// kFailed counts as a refusal, so a result of ended or wanting more input is an acceptance, as in
// Zlib.
Verdict Ours(const Bytes& stream) {
  TDeflateDecoder decoder;
  decoder.SetInput(stream.data(), stream.size());
  Verdict v;
  v.output.resize(1 << 16);
  size_t produced = 0;
  const TDeflateDecoder::Result result = decoder.Decode(v.output.data(), v.output.size(), produced);
  v.output.resize(produced);
  v.failed = result == TDeflateDecoder::Result::kFailed;
  if (v.failed) v.message = decoder.Message();
  return v;
}

// windowBits -15 selects raw deflate with no header. Z_BUF_ERROR means the stream stopped without
// progress, as a cut prefix does, so it counts as wanting more, not as a refusal.
Verdict Zlib(const Bytes& stream) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  Verdict v;
  v.output.resize(1 << 16);
  Bytes in = stream;
  z.next_in = in.data();
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = v.output.data();
  z.avail_out = static_cast<uInt>(v.output.size());
  const int rc = inflate(&z, Z_NO_FLUSH);
  v.output.resize(z.total_out);
  v.failed = rc < 0 && rc != Z_BUF_ERROR;
  if (v.failed && z.msg != nullptr) v.message = z.msg;
  inflateEnd(&z);
  return v;
}

// Every way the reader may drive the inflater, ours against zlib's.
void ExpectSameThroughTheReader(const Bytes& stream, int64_t declared) {
  using inflate_diff::Drive;
  using inflate_diff::Setup;
  // 4 piece sizes × 4 chunk sizes × 2 sinks gives 32 runs, each driven once by ours and once by
  // zlib.
  for (const int64_t piece : {int64_t{1}, int64_t{7}, int64_t{300}, TInflater::kPieceSize}) {
    for (const int64_t chunk : {int64_t{1}, int64_t{5}, int64_t{4096}, int64_t{1} << 20}) {
      for (const bool inMemory : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "piece " << piece << ", chunk " << chunk
                                          << (inMemory ? ", memory sink" : ", other sink"));
        Setup setup;
        setup.pieceSize = piece;
        setup.chunkSize = chunk;
        setup.declaredSize = declared;
        setup.inMemorySink = inMemory;
        const auto own = Drive(stream.data(), static_cast<int64_t>(stream.size()), setup);
        // Only own changes, so both runs see the same setup.
        setup.own = false;
        const auto zlib = Drive(stream.data(), static_cast<int64_t>(stream.size()), setup);
        EXPECT_EQ(own.failed, zlib.failed);
        EXPECT_EQ(own.overrun, zlib.overrun);
        EXPECT_EQ(own.output, zlib.output);
        EXPECT_EQ(own.progress, zlib.progress);
        EXPECT_EQ(own.produced, zlib.produced);
      }
    }
  }
}

class FastInflateEdges : public ::testing::TestWithParam<InflateCase> {};

TEST_P(FastInflateEdges, RefusesAndAcceptsAsZlibDoes) {
  const InflateCase& c = GetParam();
  const Verdict zlib = Zlib(c.stream);
  // Checks zlib against the table first, so a wrong entry fails here rather than as a disagreement
  // with ours.
  ASSERT_EQ(zlib.failed, c.zlibMessage != nullptr) << zlib.message;
  if (c.zlibMessage != nullptr) {
    ASSERT_EQ(zlib.message, c.zlibMessage);
  }
  const Verdict ours = Ours(c.stream);
  EXPECT_EQ(ours.failed, zlib.failed);
  EXPECT_EQ(ours.message, zlib.message);
  EXPECT_EQ(ours.output, zlib.output);
  // Cut after every byte, each prefix is either refused for the same reason or wanted more.
  for (size_t cut = 0; cut < c.stream.size(); ++cut) {
    const Bytes prefix(c.stream.begin(), c.stream.begin() + static_cast<ptrdiff_t>(cut));
    const Verdict a = Ours(prefix);
    const Verdict b = Zlib(prefix);
    EXPECT_EQ(a.failed, b.failed) << "cut at " << cut;
    EXPECT_EQ(a.output, b.output) << "cut at " << cut;
  }
  ExpectSameThroughTheReader(c.stream, 16);
}

INSTANTIATE_TEST_SUITE_P(Table, FastInflateEdges, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.label); });

// Text, runs and noise, so that literals, short and long matches, all distances and stored
// blocks occur.
Bytes Mixed(size_t size) {
  Bytes b(size);
  // Each step is an xorshift step. Regions change every 5000 bytes in turn: noise, the 15-byte
  // phrase, copies 1-3 bytes back, and copies 30000-29994 bytes back. The first region-3 span, at
  // 15000, lies below 30000, so it is all 'q'. The spans at 35000 and 55000 copy from inside a 32
  // KiB window.
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const size_t region = (i / 5000) % 4;
    if (region == 0) b[i] = static_cast<uint8_t>(x);
    if (region == 1) b[i] = static_cast<uint8_t>("deflate stream "[i % 15]);
    if (region == 2) b[i] = i >= 3 && (x & 7) != 0 ? b[i - 1 - (x >> 8) % 3] : 'r';
    if (region == 3) b[i] = i >= 30000 && (x & 3) != 0 ? b[i - 30000 + (x >> 10) % 7] : 'q';
  }
  return b;
}

// Runs of a pattern of every length from 1 to 40 bytes, each long enough for the longest match
// and separated by noise, so that matches at each short distance are copied whole.
Bytes Periodic() {
  Bytes b;
  uint32_t x = 88172645u;
  // Each period has 20 noise bytes, then 600 bytes whose first `period` bytes seed a copy from
  // `period` back. 600 exceeds the 258-byte longest match. The total is 40 × 620 = 24800 bytes.
  for (size_t period = 1; period <= 40; ++period) {
    for (int i = 0; i < 20; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b.push_back(static_cast<uint8_t>(x));
    }
    const size_t start = b.size();
    for (size_t i = 0; i < 600; ++i) {
      b.push_back(i < period ? static_cast<uint8_t>((x >> (i % 24)) + i) : b[start + i - period]);
    }
  }
  return b;
}

TEST(FastInflate, RealStreamsComeOutWholeAndAsZlibGivesThemThroughTheReader) {
  const Bytes mixed = Mixed(70000);
  for (const Bytes& content : {mixed, Periodic()}) {
    for (const int level : {0, 1, 6, 9}) {
      for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
        SCOPED_TRACE(::testing::Message() << "level " << level << ", strategy " << strategy
                                          << ", size " << content.size());
        const Bytes stream = DeflateRawBytes(content, level, strategy);
        TDeflateDecoder decoder;
        decoder.SetInput(stream.data(), stream.size());
        // The output buffer is exactly the content's size, and the decoder must still report
        // kEnded.
        Bytes out(content.size());
        size_t produced = 0;
        EXPECT_EQ(decoder.Decode(out.data(), out.size(), produced),
                  TDeflateDecoder::Result::kEnded);
        EXPECT_EQ(produced, content.size());
        EXPECT_EQ(out, content);
        // Only one combination goes through the reader, since each call is 32 runs. The damaged
        // copy has one bit flipped mid-stream. Only agreement is required for it, whatever the
        // verdict. The declared sizes are exact, one short and far short.
        if (level == 6 && strategy == Z_DEFAULT_STRATEGY && content == mixed) {
          Bytes damaged = stream;
          damaged[damaged.size() / 2] ^= 0x10;
          for (const int64_t declared : {int64_t{70000}, int64_t{69999}, int64_t{1000}}) {
            ExpectSameThroughTheReader(stream, declared);
            ExpectSameThroughTheReader(damaged, declared);
          }
        }
      }
    }
  }
}

// The inputs the differential fuzz target keeps: our decoder and zlib agree on each.
TEST(FastInflate, KeptFuzzInputsAgreeWithZlib) {
  const std::filesystem::path folder =
      std::filesystem::path(LUMEN_SOURCE_DIR) / "tests/data/fuzz-regressions/inflate_diff_fuzz";
  size_t files = 0;
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(file.path(), std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first 3 bytes are the setup, and shorter files are skipped and not counted. Bytes 1 and
    // 2 form a little-endian number times 17: 0x10, 0x00 gives 272. Byte 0 is unused here.
    if (bytes.size() < 3) continue;
    SCOPED_TRACE(file.path().filename().string());
    const Bytes stream(bytes.begin() + 3, bytes.end());
    ExpectSameThroughTheReader(stream, (bytes[1] | int64_t{bytes[2]} << 8) * 17);
    ++files;
  }
  // A wrong path or an emptied folder would otherwise pass with nothing checked.
  EXPECT_GE(files, 30u);
}

}  // namespace
}  // namespace lumen
