/*
 * Checks three things, each case named in its failure message: AllDistinct reports whether a list
 * repeats a number, and NoneIn whether any probe lies in a set. Random lists come from fixed
 * seeds, so every run sees the same numbers, and crafted lists share their upper 16 bits. Finally,
 * HashIndex's FirstCandidate must match the first index Find passes to its callback.
 */
#include "HashIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace extmerge {
namespace {

// The seed fixes the list, so cases expecting no repeats rest on these exact draws.
std::vector<uint64_t> RandomNumbers(size_t count, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<uint64_t> numbers(count);
  for (uint64_t& x : numbers) x = random();
  return numbers;
}

// Numbers sharing their upper bits all fall on one bit of the bitmap: only
// comparing them whole tells them apart.
std::vector<uint64_t> SameUpperBits(size_t count) {
  std::vector<uint64_t> numbers(count);
  // For example, i = 2 gives 0xABCD << 48 | 15838. Since i * 7919 stays far below 2^48, the low
  // parts never reach the tag bits and stay distinct.
  for (size_t i = 0; i < count; ++i) numbers[i] = (uint64_t{0xABCD} << 48) | (i * 7919);
  return numbers;
}

TEST(AllDistinct, TellsWhetherAnyTwoNumbersAreEqual) {
  struct Case {
    std::string what;
    std::vector<uint64_t> numbers;
    bool distinct;
  };
  std::vector<Case> cases = {
      {"none", {}, true},
      {"one", {42}, true},
      {"two equal", {7, 7}, false},
      {"equal to zero", {0, 1, 0}, false},
      {"highest numbers", {UINT64_MAX, UINT64_MAX - 1, UINT64_MAX}, false},
      {"many random", RandomNumbers(200000, 1), true},
      {"same upper bits", SameUpperBits(5000), true},
  };
  // The list is taken by value, so each case gets its own copy with exactly one value repeated: at
  // both ends, side by side, or far apart.
  auto repeat = [](std::vector<uint64_t> numbers, size_t from, size_t to) {
    numbers[to] = numbers[from];
    return numbers;
  };
  const std::vector<uint64_t> many = RandomNumbers(200000, 2);
  cases.push_back({"first and last", repeat(many, 0, many.size() - 1), false});
  cases.push_back({"neighbours", repeat(many, 1000, 1001), false});
  cases.push_back({"far apart", repeat(many, 150000, 3), false});
  const std::vector<uint64_t> alike = SameUpperBits(5000);
  cases.push_back({"same upper bits, one repeated", repeat(alike, 4000, 17), false});
  // Differing only in the lowest bit, they share every bit the bitmap uses.
  std::vector<uint64_t> low = RandomNumbers(1000, 3);
  // This is expected distinct because the flipped copy differs from low[500] and, for this seed,
  // from every other draw.
  low.push_back(low[500] ^ 1);
  cases.push_back({"differing in the lowest bit", low, true});
  for (const Case& c : cases) EXPECT_EQ(AllDistinct(c.numbers), c.distinct) << c.what;
}

TEST(NoneIn, TellsWhetherAnyProbeIsInTheSet) {
  const std::vector<uint64_t> set = RandomNumbers(20000, 4);
  const std::vector<uint64_t> probes = RandomNumbers(100000, 5);
  auto with = [](std::vector<uint64_t> numbers, size_t at, uint64_t x) {
    numbers[at] = x;
    return numbers;
  };
  // In "same upper bits, met", 2999 * 7919 is the last probe's low part, so the single hit comes
  // at the end of the probes.
  const struct {
    std::string what;
    std::vector<uint64_t> probes, set;
    bool none;
  } cases[] = {
      {"no probes", {}, set, true},
      {"empty set", probes, {}, true},
      {"apart", probes, set, true},
      {"the set's first, probed last", with(probes, probes.size() - 1, set[0]), set, false},
      {"the set's last, probed first", with(probes, 0, set.back()), set, false},
      {"same upper bits, apart", SameUpperBits(3000), {(uint64_t{0xABCD} << 48) | 1}, true},
      {"same upper bits, met",
       SameUpperBits(3000),
       {(uint64_t{0xABCD} << 48) | (2999 * 7919)},
       false},
      {"zero", {5, 0}, {0}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(NoneIn(c.probes, c.set), c.none) << c.what;
}

}  // namespace
// The candidate offered first is the entry Find would try first: the first
// inserted of those whose hashes share the upper half, past others that
// merely share a slot.
TEST(HashIndex, FirstCandidateIsWhatFindTriesFirst) {
  HashIndex index;
  EXPECT_EQ(index.FirstCandidate(42), HashIndex::kNone);
  // a and same_tag share the upper half 7. same_slot's upper half differs but lands on their first
  // slot, and it is inserted first, so FirstCandidate(same_tag) must skip its entry 5 and give 10.
  const uint64_t a = (uint64_t{7} << 32) | 1, same_tag = (uint64_t{7} << 32) | 2;
  const uint64_t same_slot = (uint64_t{7 + 1024} << 32) | 3;  // another tag, the same first slot
  index.Reserve(100);
  index.Insert(same_slot, 5);
  index.Insert(a, 10);
  index.Insert(same_tag, 11);
  EXPECT_EQ(index.FirstCandidate(a), 10u);
  EXPECT_EQ(index.FirstCandidate(same_tag), 10u);
  EXPECT_EQ(index.FirstCandidate(same_slot), 5u);
  EXPECT_EQ(index.FirstCandidate(uint64_t{8} << 32), HashIndex::kNone);
  uint32_t tried = HashIndex::kNone;
  // Only the first index Find offers is kept, and the callback returns false each time.
  index.Find(same_tag, [&](uint32_t i) {
    if (tried == HashIndex::kNone) tried = i;
    return false;
  });
  EXPECT_EQ(tried, index.FirstCandidate(same_tag));
}

}  // namespace extmerge
