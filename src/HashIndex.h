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
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace extmerge {

// The hash the tables use for names and keys: eight bytes at a time, then a
// full 64-bit mix, so that both halves (one picks the slot, the other is the
// stored tag) depend on every byte. Several times quicker than the standard
// library's on the short texts hashed here, millions of them a run. Only
// ever used within a run: nothing stored depends on its values.
inline uint64_t HashBytes(std::string_view bytes) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (bytes.size() * 0xC2B2AE3D27D4EB4Full);
  const char* p = bytes.data();
  size_t n = bytes.size();
  auto mix = [](uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return x;
  };
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    h = (h ^ v) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  if (n != 0) {
    uint64_t v = 0;
    std::memcpy(&v, p, n);
    h = (h ^ v) * 0x94D049BB133111EBull;
  }
  return mix(h);
}

// Hash of where a text starts: a view lent from a line is known by it.
inline uint64_t HashPlace(const char* p) {
  const auto at = reinterpret_cast<uintptr_t>(p);
  return HashBytes(std::string_view(reinterpret_cast<const char*>(&at), sizeof at));
}

// The slots an open-addressing table of `current` slots (a power of two, or
// none yet) needs for `count` entries, at most three quarters full.
inline size_t SlotsFor(size_t count, size_t current) {
  size_t size = current == 0 ? 16 : current;
  while (count * 4 > size * 3) size *= 2;
  return size;
}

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
  // Room for `count` entries in all, so that inserting them never regrows.
  void Reserve(size_t count) {
    if (const size_t size = SlotsFor(count, slots_.size()); size != slots_.size()) Resize(size);
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    uint32_t index = kEmpty;
    uint32_t tag = 0;  // the upper half of the hash; also gives the position
  };
  static uint32_t Tag(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }
  void Place(Slot slot) {
    if ((used_ + 1) * 4 > slots_.size() * 3) Resize(SlotsFor(used_ + 1, slots_.size()));
    const size_t mask = slots_.size() - 1;
    size_t at = slot.tag & mask;
    while (slots_[at].index != kEmpty) at = (at + 1) & mask;
    slots_[at] = slot;
    ++used_;
  }
  void Resize(size_t size) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    used_ = 0;
    for (const Slot& s : old)
      if (s.index != kEmpty) Place(s);
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

}  // namespace extmerge
