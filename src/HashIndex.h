// Entry indices by the hash of their keys, for tables of many entries.
//
// Open addressing with linear probing over 8-byte slots, at most three
// quarters full: an index for the price of 11-16 bytes an entry, where a
// node-based map of strings costs a hundred and more. The slots keep only
// the upper half of each hash; a hit is checked by the caller against the
// real key (which it may compute again rather than keep).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace extmerge {

class HashIndex {
 public:
  template <typename Match>
  bool Find(uint64_t hash, Match match) const {
    if (slots_.empty()) return false;
    const size_t mask = slots_.size() - 1;
    const uint32_t tag = Tag(hash);
    for (size_t at = tag & mask; slots_[at].index != kEmpty; at = (at + 1) & mask)
      if (slots_[at].tag == tag && match(slots_[at].index)) return true;
    return false;
  }
  void Insert(uint64_t hash, uint32_t index) { Place(Slot{index, Tag(hash)}); }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    uint32_t index = kEmpty;
    uint32_t tag = 0;  // the upper half of the hash; also gives the position
  };
  static uint32_t Tag(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }
  void Place(Slot slot) {
    if ((used_ + 1) * 4 > slots_.size() * 3) {
      std::vector<Slot> old = std::move(slots_);
      slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
      used_ = 0;
      for (const Slot& s : old)
        if (s.index != kEmpty) Place(s);
    }
    const size_t mask = slots_.size() - 1;
    size_t at = slot.tag & mask;
    while (slots_[at].index != kEmpty) at = (at + 1) & mask;
    slots_[at] = slot;
    ++used_;
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

}  // namespace extmerge
