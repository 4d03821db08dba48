#include "KeySort.h"

#include "HashIndex.h"

namespace extmerge {

namespace {

// Below this many keys a comparison sort is as quick.
constexpr size_t kByWeightsFrom = 16;
// From this many keys in a range on, their groups are loaded ahead: how
// far ahead of its turn an item's key is loaded, its place in the list of
// keys, then the bytes of the group at hand (4 units of 2 bytes, where keys
// are units; elsewhere merely an early load of the right region).
constexpr size_t kLoadAheadFrom = 4096;
constexpr size_t kKeysAhead = 64;
constexpr size_t kGroupsAhead = 24;
constexpr size_t kGroupBytes = 8;

struct Item {
  uint64_t weights;  // of the group being sorted by
  uint32_t at;       // position in keys
};

// From this many items on, a range is put in the order of its weights by
// a radix sort instead of comparisons: a block of tens of thousands of keys
// takes a fraction of the time.
constexpr size_t kRadixFrom = 2048;

// Puts data[0, n) in the order of bits [kLow, kLow + kDigits * kBits) of
// number(item), stably: a pass per digit of kBits bits, from the lowest,
// each skipped where every item has the same digit there. `room` is
// scratch.
template <int kBits, int kLow, int kDigits, typename T, typename Number>
void RadixSort(T* data, size_t n, std::vector<T>& room, Number number) {
  constexpr size_t kBuckets = size_t{1} << kBits;
  auto digit = [&](const T& item, int d) {
    return static_cast<size_t>(number(item) >> (kLow + d * kBits)) & (kBuckets - 1);
  };
  if (n < 2) return;
  // Every digit's counts in one pass over the items.
  std::vector<size_t> count(kDigits * kBuckets);
  for (size_t i = 0; i < n; ++i)
    for (int d = 0; d < kDigits; ++d) ++count[d * kBuckets + digit(data[i], d)];
  room.resize(n);
  T* from = data;
  T* to = room.data();
  for (int d = 0; d < kDigits; ++d) {
    size_t* c = count.data() + d * kBuckets;
    if (c[digit(from[0], d)] == n) continue;  // this digit orders nothing
    size_t at = 0;
    for (size_t b = 0; b < kBuckets; ++b) {
      const size_t here = c[b];
      c[b] = at;
      at += here;
    }
    for (size_t i = 0; i < n; ++i) to[c[digit(from[i], d)]++] = from[i];
    std::swap(from, to);
  }
  if (from != data) std::copy(from, from + n, data);
}

// Whether a group's weights hold the end of the key (a zero slot).
bool HoldsEnd(uint64_t weights) {
  for (int slot = 0; slot < 4; ++slot)
    if (((weights >> (16 * slot)) & 0xFFFF) == 0) return true;
  return false;
}

}  // namespace

std::vector<uint32_t> StableKeyOrder(const Collation& collation,
                                     const std::vector<std::string_view>& keys) {
  const size_t n = keys.size();
  auto by_keys = [&](const Item& a, const Item& b) {
    const int c = collation.CompareKeys(keys[a.at], keys[b.at]);
    return c != 0 ? c < 0 : a.at < b.at;
  };
  std::vector<Item> items(n);
  for (size_t i = 0; i < n; ++i) items[i] = Item{0, static_cast<uint32_t>(i)};
  if (n < kByWeightsFrom) {
    std::sort(items.begin(), items.end(), by_keys);
  } else {
    // Work on ranges of items whose keys weighed the same in every group
    // before `group`. A range's keys that the collation weighs in this group
    // are sorted by their weights, and each run of equal weights becomes a
    // range of the next group; the others are sorted by comparing the keys
    // and merged in once the weighed ones are in order (a task taken after
    // all the ranges that come from them, as it is put before them).
    struct Task {
      size_t begin, middle, end, group;
      bool merge;
    };
    std::vector<Task> tasks{{0, 0, n, 0, false}};
    std::vector<Item> slow;  // of the range at hand: not weighed in its group
    std::vector<Item> room;  // for the radix sort
    auto at = [&](size_t i) { return items.begin() + static_cast<ptrdiff_t>(i); };
    while (!tasks.empty()) {
      const Task t = tasks.back();
      tasks.pop_back();
      if (t.merge) {
        std::inplace_merge(at(t.begin), at(t.middle), at(t.end), by_keys);
        continue;
      }
      // The weighed items go in front, the others after them.
      auto weighed_end = at(t.end);
      if (t.end - t.begin < kLoadAheadFrom) {
        weighed_end = std::partition(at(t.begin), at(t.end), [&](Item& item) {
          return collation.GroupWeights(keys[item.at], t.group, item.weights);
        });
      } else {
        // Many keys, which the cache does not hold: the items are in no
        // order of their keys', so each key's group is loaded well ahead
        // of its turn (and the key's place in `keys` further ahead). A
        // sort's time here is otherwise mostly waiting for those loads.
        slow.clear();
        size_t put = t.begin;
        for (size_t k = t.begin; k < t.end; ++k) {
          if (t.end - k > kKeysAhead) PrefetchAt(&keys[items[k + kKeysAhead].at]);
          if (t.end - k > kGroupsAhead) {
            const std::string_view ahead = keys[items[k + kGroupsAhead].at];
            if (kGroupBytes * t.group < ahead.size())
              PrefetchAt(ahead.data() + kGroupBytes * t.group);
          }
          Item item = items[k];
          if (collation.GroupWeights(keys[item.at], t.group, item.weights))
            items[put++] = item;
          else
            slow.push_back(item);
        }
        std::copy(slow.begin(), slow.end(), at(put));
        weighed_end = at(put);
      }
      const size_t middle = static_cast<size_t>(weighed_end - items.begin());
      if (middle < t.end) {
        std::sort(weighed_end, at(t.end), by_keys);
        if (middle > t.begin) tasks.push_back(Task{t.begin, middle, t.end, t.group, true});
      }
      // Items of equal weights are ordered later (as a run, or by their keys).
      // Keys that all begin alike (a long common beginning) need no sort.
      const auto by_weights = [](const Item& a, const Item& b) { return a.weights < b.weights; };
      if (std::adjacent_find(at(t.begin), weighed_end, [](const Item& a, const Item& b) {
            return a.weights != b.weights;
          }) != weighed_end) {
        if (middle - t.begin >= kRadixFrom)
          RadixSort<8, 0, 8>(items.data() + t.begin, middle - t.begin, room,
                             [](const Item& item) { return item.weights; });
        else
          std::sort(at(t.begin), weighed_end, by_weights);
      }
      for (auto run = at(t.begin); run != weighed_end;) {
        auto run_end = run + 1;
        while (run_end != weighed_end && run_end->weights == run->weights) ++run_end;
        if (run_end - run > 1) {
          // Keys that end alike here are equal to the first level: their
          // lower levels decide, through the keys.
          if (HoldsEnd(run->weights))
            std::sort(run, run_end, by_keys);
          else
            tasks.push_back(Task{static_cast<size_t>(run - items.begin()), 0,
                                 static_cast<size_t>(run_end - items.begin()), t.group + 1, false});
        }
        run = run_end;
      }
    }
  }
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = items[i].at;
  return order;
}

void SortByUpperHalf(std::vector<uint64_t>& numbers) {
  std::vector<uint64_t> room;
  RadixSort<11, 32, 3>(numbers.data(), numbers.size(), room, [](uint64_t v) { return v; });
}

}  // namespace extmerge
