#include "KeySort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>

namespace extmerge {
namespace {

// Letters ignoring case first (shorter first where one is the other's
// beginning), then the bytes. Groups weigh every letter but '#', which only
// the keys compare (as a collation that cannot weigh some characters).
class LetterCollation : public Collation {
 public:
  int Compare(std::string_view a, std::string_view b) const override { return CompareKeys(a, b); }
  std::string Key(std::string_view text) const override { return std::string(text); }
  int CompareKeys(std::string_view a, std::string_view b) const override {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
      if (Primary(a[i]) != Primary(b[i])) return Primary(a[i]) < Primary(b[i]) ? -1 : 1;
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  bool GroupWeights(std::string_view key, size_t group, uint64_t& out) const override {
    out = 0;
    for (size_t i = 4 * group; i < 4 * group + 4; ++i) {
      if (i < key.size() && key[i] == '#') return false;
      out = out << 16 | (i < key.size() ? Primary(key[i]) : 0u);
    }
    return true;
  }

 private:
  static unsigned Primary(char c) {
    return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
};

// The order must be exactly a stable sort's by CompareKeys: equal keys in
// their own order, letters differing in case after their first level, keys
// whose long common beginnings span several groups, ends inside and at the
// edge of a group, and characters the groups cannot weigh anywhere.
TEST(StableKeyOrder, IsAStableSortByTheKeys) {
  const LetterCollation collation;
  std::mt19937 rng(1213);
  const std::string letters = "aAbB#z";
  const std::string beginnings[] = {"", "abab", "ABABzz", "ababzzab", "ab#a"};
  for (size_t count : {1, 2, 15, 16, 17, 300, 3000, 9000}) {
    for (int round = 0; round < 5; ++round) {
      std::vector<std::string> texts(count);
      for (std::string& t : texts) {
        t = beginnings[rng() % std::size(beginnings)];
        for (size_t n = rng() % 10; n > 0; --n) t += letters[rng() % letters.size()];
      }
      const std::vector<std::string_view> keys(texts.begin(), texts.end());
      std::vector<uint32_t> expected(count);
      std::iota(expected.begin(), expected.end(), 0u);
      std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) {
        return collation.CompareKeys(keys[a], keys[b]) < 0;
      });
      ASSERT_EQ(StableKeyOrder(collation, keys), expected) << count << " keys, round " << round;
    }
  }
}

// Upper halves drawn from few values (equal ones must keep their order:
// the lower half tells), from one value (every pass skipped), and from the
// whole range (digits that differ in every pass).
TEST(SortByUpperHalf, IsAStableSortByTheUpperHalf) {
  std::mt19937_64 rng(1213);
  for (uint64_t spread : {uint64_t{1}, uint64_t{7}, uint64_t{1} << 20, uint64_t{1} << 32}) {
    for (size_t count : {0, 1, 2, 1000, 70000}) {
      std::vector<uint64_t> numbers(count);
      for (size_t i = 0; i < count; ++i) numbers[i] = (rng() % spread) << 32 | (rng() >> 32);
      std::vector<uint64_t> expected = numbers;
      std::stable_sort(expected.begin(), expected.end(),
                       [](uint64_t a, uint64_t b) { return a >> 32 < b >> 32; });
      SortByUpperHalf(numbers);
      EXPECT_EQ(numbers, expected) << "spread " << spread << ", count " << count;
    }
  }
}

}  // namespace
}  // namespace extmerge
