// Directory storage and its name index.
#include "archive/dir_array.h"

#include <algorithm>

#include "archive/za_exception.h"

namespace lumen {

void TZADirArray::SetCount(int32_t n) {
  if (n < 0) n = 0;
  if (n == 0) {
    // Swapping with an empty container releases the storage, which clear() alone may keep.
    std::deque<TDirItem>().swap(items_);
    capacity_ = 0;
  } else if (n > capacity_) {
    // The capacity grows in whole steps, doubling up to a ceiling, so that a large directory
    // does not over-allocate by much.
    growStep_ = std::min(growStep_ * 2, kMaxGrowStep);
    const int64_t stepped = int64_t{capacity_} + growStep_;
    capacity_ = static_cast<int32_t>(stepped > n ? stepped : n);
  }
  // The items themselves follow the count, and a small archive does not pay for a thousand empty
  // items. They live in a deque, which grows without moving them: a vector would hold the old
  // and the new array at once on every growth, three times the directory at its peak. Items given
  // up by a smaller count are destroyed, so they come back empty if the count grows again.
  items_.resize(static_cast<size_t>(n));
  count_ = n;
}

TDirItem TZADirArray::GetItem(int32_t index) const {
  if (index < 0 || index >= count_) throw EZAException(TZANativeError::kDirectoryIndexGet);
  return items_[static_cast<size_t>(index)];
}

TDirItem& TZADirArray::ItemAt(int32_t index) {
  if (index < 0 || index >= count_) throw EZAException(TZANativeError::kDirectoryIndexAt);
  return items_[static_cast<size_t>(index)];
}

const TDirItem& TZADirArray::ItemAt(int32_t index) const {
  if (index < 0 || index >= count_) throw EZAException(TZANativeError::kDirectoryIndexAt);
  return items_[static_cast<size_t>(index)];
}

void TZADirArray::SetItemName(int32_t index, std::u16string newName) {
  TDirItem& item = ItemAt(index);
  // The list's own hash table is never built here: it would hold a third copy of every name, and
  // its fixed hash lets an archive put all its names in one chain. The table finds the names in
  // the list instead, and the list only stores them.
  const int32_t j = nameTable_.Find(LowerName(item.Name), nameIndex_);
  if (j < 0) {
    const int32_t added = nameIndex_.Add(LowerName(newName));
    nameTable_.Append(nameIndex_.Strings(added));
  } else if (j == index) {
    nameIndex_.Replace(index, LowerName(newName));
    nameTable_.Rekey(index, nameIndex_.Strings(index));
  } else {
    throw EZAException(TZANativeError::kNameIndexInvalid);
  }
  item.Name = std::move(newName);
}

bool TZADirArray::FindName(std::u16string_view name, int32_t& index) const {
  index = nameTable_.Find(LowerName(name), nameIndex_);
  return index >= 0;
}

void TZADirArray::Clear() {
  SetCount(0);
  nameIndex_.Clear();
  nameTable_.Clear();
}

}  // namespace lumen
