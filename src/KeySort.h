// Stable sorting of entries by their collation keys.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

namespace extmerge {

// The order of keys[0..n) by CompareKeys, stable (equal keys keep their
// order): positions into keys. Where the collation weighs characters
// (Collation::GroupWeights), keys are sorted by a few characters' weights
// at a time, as numbers, and compared whole only where those cannot tell:
// far cheaper than comparing every pair a comparison sort looks at.
std::vector<uint32_t> StableKeyOrder(const Collation& collation,
                                     const std::vector<std::string_view>& keys);

// Sorts `order`, stably, by key_of(index) for each of its indices.
template <typename Index, typename KeyOf>
void StableSortByKeys(const Collation& collation, std::vector<Index>& order, KeyOf key_of) {
  if (order.size() < 2) return;
  std::vector<std::string_view> keys(order.size());
  for (size_t i = 0; i < order.size(); ++i) keys[i] = key_of(order[i]);
  const std::vector<uint32_t> positions = StableKeyOrder(collation, keys);
  std::vector<Index> sorted(order.size());
  for (size_t i = 0; i < positions.size(); ++i) sorted[i] = order[positions[i]];
  order = std::move(sorted);
}

// Sorts numbers by their upper 32 bits, stably (the lower half, often where
// the number came from, keeps its order among equal upper halves): a radix
// sort, three passes of 11 bits, each skipped where all numbers agree.
void SortByUpperHalf(std::vector<uint64_t>& numbers);

}  // namespace extmerge
