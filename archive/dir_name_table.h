// The directory's own lookup from lower-cased names to entry indexes. It keeps no copy of a key:
// entry i's key is string i of the directory's name list, and the table holds only a hash and a
// chain link per entry. The hash is keyed with a secret chosen once per process, so no archive
// can make its names collide on purpose; a lookup walks one short chain whatever the names are.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

namespace lumen {

class TZAHashedStringList;

class TDirNameTable {
 public:
  // Entries are numbered as the keys list numbers its strings: Append takes the next number.
  int32_t Count() const noexcept { return static_cast<int32_t>(hashes_.size()); }

  // The highest-numbered entry whose key (in keys) equals key exactly, or -1.
  int32_t Find(std::u16string_view key, const TZAHashedStringList& keys) const;
  // Entry Count() with this key.
  void Append(std::u16string_view key);
  // Entry index, already in the table, now has this key.
  void Rekey(int32_t index, std::u16string_view key);
  void Clear();

  // Chain nodes visited since the table was last emptied: each is one possible key comparison.
  uint64_t Steps() const noexcept { return steps_; }

 private:
  uint32_t& Head(uint32_t hash) { return heads_[hash & (heads_.size() - 1)]; }
  void Link(int32_t index);
  void Unlink(int32_t index);
  void Grow();

  // Per entry: the key's hash, and the next older entry in the same chain (kNone ends it).
  // Chains run from the highest index down, so the first match is the newest entry. Entries
  // with an empty key are in no chain (their link is kEmptyKey) but in emptyKeys_: the directory
  // looks the empty key up for every entry it adds, whose name is empty until it is set, so that
  // one key must cost the same however the other keys fall into buckets.
  std::vector<uint32_t> hashes_;
  std::vector<uint32_t> next_;
  std::vector<uint32_t> heads_;  // a power of two in size, or empty
  std::set<uint32_t> emptyKeys_;
  mutable uint64_t steps_ = 0;
};

}  // namespace lumen
