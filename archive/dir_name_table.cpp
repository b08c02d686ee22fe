// The directory's name table. The archive's own name hash (rotate and xor) is fixed and public, so
// names can be made to share one value by the hundred thousand; this table uses SipHash-1-3 under
// a random key instead, which an archive cannot aim at.
#include "archive/dir_name_table.h"

#include <algorithm>
#include <array>
#include <bit>
#include <random>

#include "archive/name_index.h"

namespace lumen {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr uint32_t kEmptyKey = 0xFFFFFFFE;
constexpr size_t kMinBuckets = 64;

using TSipKey = std::array<uint64_t, 2>;

const TSipKey& ProcessKey() {
  static const TSipKey key = [] {
    std::random_device device;
    TSipKey k{};
    for (auto& half : k) half = uint64_t{device()} << 32 | device();
    return k;
  }();
  return key;
}

struct TSipState {
  uint64_t v0, v1, v2, v3;

  void Round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void Absorb(uint64_t m) {
    v3 ^= m;
    Round();
    v0 ^= m;
  }
};

// SipHash-1-3 of the key's UTF-16 little-endian bytes.
uint32_t KeyedHash(std::u16string_view key) {
  const TSipKey& k = ProcessKey();
  TSipState s{k[0] ^ 0x736f6d6570736575ull, k[1] ^ 0x646f72616e646f6dull,
              k[0] ^ 0x6c7967656e657261ull, k[1] ^ 0x7465646279746573ull};
  size_t i = 0;
  for (; i + 4 <= key.size(); i += 4) {
    s.Absorb(uint64_t{key[i]} | uint64_t{key[i + 1]} << 16 | uint64_t{key[i + 2]} << 32 |
             uint64_t{key[i + 3]} << 48);
  }
  uint64_t last = static_cast<uint64_t>(key.size() * 2) << 56;
  for (int shift = 0; i < key.size(); ++i, shift += 16) last |= uint64_t{key[i]} << shift;
  s.Absorb(last);
  s.v2 ^= 0xFF;
  for (int r = 0; r < 3; ++r) s.Round();
  return static_cast<uint32_t>(s.v0 ^ s.v1 ^ s.v2 ^ s.v3);
}

}  // namespace

int32_t TDirNameTable::Find(std::u16string_view key, const TZAHashedStringList& keys) const {
  if (key.empty()) {
    ++steps_;
    return emptyKeys_.empty() ? -1 : static_cast<int32_t>(*emptyKeys_.rbegin());
  }
  if (heads_.empty()) return -1;
  const uint32_t hash = KeyedHash(key);
  for (uint32_t p = heads_[hash & (heads_.size() - 1)]; p != kNone; p = next_[p]) {
    ++steps_;
    if (hashes_[p] == hash && keys.Strings(static_cast<int32_t>(p)) == key) {
      return static_cast<int32_t>(p);
    }
  }
  return -1;
}

void TDirNameTable::Append(std::u16string_view key) {
  hashes_.push_back(KeyedHash(key));
  next_.push_back(kNone);
  if (key.empty()) {
    next_.back() = kEmptyKey;
    emptyKeys_.insert(static_cast<uint32_t>(Count() - 1));
  } else if (hashes_.size() > heads_.size()) {
    Grow();
  } else {
    Link(Count() - 1);
  }
}

void TDirNameTable::Rekey(int32_t index, std::u16string_view key) {
  const auto i = static_cast<uint32_t>(index);
  if (next_[i] == kEmptyKey) {
    emptyKeys_.erase(i);
    next_[i] = kNone;
  } else {
    Unlink(index);
  }
  hashes_[i] = KeyedHash(key);
  if (key.empty()) {
    next_[i] = kEmptyKey;
    emptyKeys_.insert(i);
  } else if (heads_.empty()) {
    Grow();
  } else {
    Link(index);
  }
}

void TDirNameTable::Clear() {
  // Swapping with empty vectors gives the memory back, as emptying the directory does.
  std::vector<uint32_t>().swap(hashes_);
  std::vector<uint32_t>().swap(next_);
  std::vector<uint32_t>().swap(heads_);
  emptyKeys_.clear();
  steps_ = 0;
}

void TDirNameTable::Link(int32_t index) {
  const auto i = static_cast<uint32_t>(index);
  uint32_t& head = Head(hashes_[i]);
  // While loading, the entry is always the newest and goes first; a later rename of an older
  // entry finds its place further down.
  if (head == kNone || head < i) {
    next_[i] = head;
    head = i;
    return;
  }
  uint32_t p = head;
  while (next_[p] != kNone && next_[p] > i) {
    ++steps_;
    p = next_[p];
  }
  next_[i] = next_[p];
  next_[p] = i;
}

void TDirNameTable::Unlink(int32_t index) {
  const auto i = static_cast<uint32_t>(index);
  for (uint32_t* link = &Head(hashes_[i]); *link != kNone; link = &next_[*link]) {
    ++steps_;
    if (*link == i) {
      *link = next_[i];
      next_[i] = kNone;
      return;
    }
  }
}

void TDirNameTable::Grow() {
  heads_.assign(std::max(kMinBuckets, heads_.size() * 2), kNone);
  // Linking in index order puts each chain's highest index first.
  for (uint32_t i = 0; i < hashes_.size(); ++i) {
    if (next_[i] == kEmptyKey) continue;
    uint32_t& head = Head(hashes_[i]);
    next_[i] = head;
    head = i;
  }
}

}  // namespace lumen
