// Entry indices by the hash of their keys, for tables of many entries.
//
// Open addressing with linear probing over 8-byte slots, at most three
// quarters full: an index for the price of 11-16 bytes an entry, where a
// node-based map of strings costs a hundred and more. The slots keep only
// the upper half of each hash; a hit is checked by the caller against the
// real key (which it may compute again rather than keep).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace extmerge {

// The hash the tables use for names and keys, so that both halves of it
// (one picks the slot, the other is the stored tag) depend on every byte.
// Several times quicker than the standard library's on the short texts
// hashed here, millions of them a run. Only ever used within a run: nothing
// stored depends on its values.
//
// Sixteen bytes at a time into a 64x64->128-bit multiply folded to 64 bits
// (the widely used "multiply and fold" mixing): one multiply's latency per
// sixteen bytes, and the last bytes read as overlapping eight- or four-byte
// words instead of byte by byte. Where the compiler has no 128-bit integer,
// eight bytes at a time with a 64-bit mix.
namespace hash_detail {
inline uint64_t Load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint64_t Load4(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
#if defined(__SIZEOF_INT128__)
inline uint64_t MultiplyFold(uint64_t a, uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}
#endif
}  // namespace hash_detail

inline uint64_t HashBytes(std::string_view bytes) {
  using hash_detail::Load4;
  using hash_detail::Load8;
  const char* p = bytes.data();
  const size_t n = bytes.size();
#if defined(__SIZEOF_INT128__)
  using hash_detail::MultiplyFold;
  constexpr uint64_t k0 = 0xA0761D6478BD642Full, k1 = 0xE7037ED1A0B428DBull;
  uint64_t seed = k0 ^ MultiplyFold(n ^ k0, k1);
  uint64_t a = 0, b = 0;
  if (n <= 16) {
    if (n >= 4) {
      // Two pairs of four-byte words that cover all n bytes.
      const size_t mid = (n >> 3) << 2;
      a = (Load4(p) << 32) | Load4(p + mid);
      b = (Load4(p + n - 4) << 32) | Load4(p + n - 4 - mid);
    } else if (n > 0) {
      a = (uint64_t{static_cast<unsigned char>(p[0])} << 16) |
          (uint64_t{static_cast<unsigned char>(p[n >> 1])} << 8) |
          static_cast<unsigned char>(p[n - 1]);
    }
  } else {
    size_t rest = n;
    while (rest > 16) {
      seed = MultiplyFold(Load8(p) ^ k1, Load8(p + 8) ^ seed);
      p += 16;
      rest -= 16;
    }
    // The last sixteen bytes, overlapping what went before.
    a = Load8(p + rest - 16);
    b = Load8(p + rest - 8);
  }
  return MultiplyFold(k1 ^ n, MultiplyFold(a ^ k1, b ^ seed));
#else
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xC2B2AE3D27D4EB4Full);
  size_t rest = n;
  for (; rest >= 8; p += 8, rest -= 8) {
    h = (h ^ Load8(p)) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  if (rest != 0) {
    uint64_t v = 0;
    std::memcpy(&v, p, rest);
    h = (h ^ v) * 0x94D049BB133111EBull;
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
#endif
}

// Hash of where a text starts: a view lent from a line is known by it.
inline uint64_t HashPlace(const char* p) {
  const auto at = reinterpret_cast<uintptr_t>(p);
  return HashBytes(std::string_view(reinterpret_cast<const char*>(&at), sizeof at));
}

// Starts loading the memory at `p`, for a use soon after (where the
// compiler offers it; otherwise nothing).
inline void PrefetchAt(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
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
  // Starts loading the slot where a lookup of `hash` begins, for a lookup
  // soon after: a large table's slots are mostly not in the cache.
  void Prefetch(uint64_t hash) const {
    if (!slots_.empty()) PrefetchAt(&slots_[Tag(hash) & (slots_.size() - 1)]);
  }
  // The entry of the first slot a lookup of `hash` would offer its match
  // (kNone: none), so that its records can be loaded before the lookup.
  static constexpr uint32_t kNone = UINT32_MAX;
  uint32_t FirstCandidate(uint64_t hash) const {
    if (slots_.empty()) return kNone;
    const size_t mask = slots_.size() - 1;
    const uint32_t tag = Tag(hash);
    for (size_t at = tag & mask; slots_[at].index != kEmpty; at = (at + 1) & mask)
      if (slots_[at].tag == tag) return slots_[at].index;
    return kNone;
  }
  bool Empty() const { return used_ == 0; }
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

// A bitmap of 16 bits per number, by the numbers' upper bits (hashes: those
// spread well). Where a table of many numbers is far larger than the cache
// and misses it on nearly every number, this one stays near the processor;
// two numbers fall on one bit about once in twenty.
class UpperBitsMap {
 public:
  explicit UpperBitsMap(size_t count)
      : shift_(64 - std::countr_zero(std::bit_ceil(std::max<size_t>(count, 4) * 16))),
        words_((uint64_t{1} << (64 - shift_)) / 64) {}
  // Marks x's bit; whether it was marked already.
  bool Mark(uint64_t x) {
    const uint64_t b = x >> shift_, m = uint64_t{1} << (b & 63);
    const bool was = (words_[b >> 6] & m) != 0;
    words_[b >> 6] |= m;
    return was;
  }
  bool Marked(uint64_t x) const {
    const uint64_t b = x >> shift_;
    return ((words_[b >> 6] >> (b & 63)) & 1) != 0;
  }

 private:
  int shift_;
  std::vector<uint64_t> words_;
};

// Whether no two of the numbers (hashes) are equal: the bits two numbers
// fall on are marked, and only the numbers on those are sorted and compared.
inline bool AllDistinct(const std::vector<uint64_t>& numbers) {
  if (numbers.size() < 2) return true;
  UpperBitsMap seen(numbers.size()), twice(numbers.size());
  for (uint64_t x : numbers)
    if (seen.Mark(x)) twice.Mark(x);
  std::vector<uint64_t> met;
  for (uint64_t x : numbers)
    if (twice.Marked(x)) met.push_back(x);
  std::sort(met.begin(), met.end());
  return std::adjacent_find(met.begin(), met.end()) == met.end();
}

// Whether none of `probes` is one of `set` (hashes). Meant for a few numbers
// probed with many: the set is marked in a bitmap, and only the probes that
// fall on a marked bit are looked up in a table of the set, made at the
// first such probe.
inline bool NoneIn(const std::vector<uint64_t>& probes, const std::vector<uint64_t>& set) {
  if (probes.empty() || set.empty()) return true;
  if (set.size() >= UINT32_MAX) {  // beyond the table's indices
    std::vector<uint64_t> sorted = set;
    std::sort(sorted.begin(), sorted.end());
    for (uint64_t x : probes)
      if (std::binary_search(sorted.begin(), sorted.end(), x)) return false;
    return true;
  }
  UpperBitsMap marked(set.size());
  for (uint64_t x : set) marked.Mark(x);
  HashIndex table;
  for (uint64_t x : probes) {
    if (!marked.Marked(x)) continue;
    if (table.Empty()) {
      table.Reserve(set.size());
      for (size_t j = 0; j < set.size(); ++j) table.Insert(set[j], static_cast<uint32_t>(j));
    }
    if (table.Find(x, [&](uint32_t j) { return set[j] == x; })) return false;
  }
  return true;
}

}  // namespace extmerge
