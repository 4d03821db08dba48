#include "StringList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "support/FakePlatform.h"
#include "support/Text.h"

namespace extmerge {
namespace {

using test::AsciiFoldCollation;
using test::J;

class StringListTest : public ::testing::Test {
 protected:
  TStringList Make(std::initializer_list<const char*> texts) {
    TStringList list(fold_);
    for (const char* t : texts) list.Add(t);
    return list;
  }
  AsciiFoldCollation fold_;
};

std::string IndexMessage(int index) {
  return J("リストのインデックスが範囲を超えています (") + std::to_string(index) + ")";
}

TEST_F(StringListTest, OutsideTheListRaisesTheIndexMessage) {
  TStringList list = Make({"a", "b", "c"});
  struct Case {
    const char* what;
    int index;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"Get past end", 3, [&] { list.Get(3); }},
      {"Get negative", -1, [&] { list.Get(-1); }},
      {"Delete past end", 3, [&] { list.Delete(3); }},
      {"Delete negative", -1, [&] { list.Delete(-1); }},
      {"Put past end", 7, [&] { list.Put(7, "x"); }},
      {"SplitAt past end", 3, [&] { list.SplitAt(3); }},
      {"NameOf past end", 4, [&] { list.NameOf(4); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "no failure raised";
    } catch (const EStringListError& e) {
      EXPECT_EQ(e.Message(), IndexMessage(c.index));
    }
  }
  EXPECT_EQ(list.Texts(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(StringListTest, EditsKeepOrderAndMoveLaterEntriesDown) {
  TStringList list = Make({"a", "b", "c", "d"});
  list.Delete(1);
  EXPECT_EQ(list.Texts(), (std::vector<std::string>{"a", "c", "d"}));
  list.Put(0, "z");
  list.Add("b");
  EXPECT_EQ(list.Texts(), (std::vector<std::string>{"z", "c", "d", "b"}));
  list.Compact({true, false, true});  // entries past the end of keep stay
  EXPECT_EQ(list.Texts(), (std::vector<std::string>{"z", "d", "b"}));
}

TEST_F(StringListTest, WholeEntryLookupFindsTheFirstEqualIgnoringCase) {
  TStringList list = Make({"x=1", "A=b", "a=B", "a=b"});
  EXPECT_EQ(list.IndexOf("a=b"), 1);
  EXPECT_EQ(list.IndexOf("X=1"), 0);
  EXPECT_EQ(list.IndexOf("a="), -1);
  EXPECT_EQ(list.IndexOf("a=bc"), -1);
  // The index follows edits.
  list.Delete(1);
  EXPECT_EQ(list.IndexOf("a=b"), 1);
  list.Put(0, "A=B");
  EXPECT_EQ(list.IndexOf("a=b"), 0);
}

TEST_F(StringListTest, NameLookup) {
  TStringList list = Make({"key", "=empty", "Key=1", "key=2", "k=v=w"});
  // An entry without "=" has no name and never matches, even the name it spells.
  EXPECT_EQ(list.IndexOfName("key"), 2);
  EXPECT_EQ(list.Values("KEY"), "1");
  EXPECT_EQ(list.IndexOfName(""), 1);
  EXPECT_EQ(list.Values(""), "empty");
  EXPECT_EQ(list.Values("k"), "v=w");  // the name ends at the first "="
  EXPECT_EQ(list.IndexOfName("k=v"), -1);
  EXPECT_EQ(list.IndexOfName("missing"), -1);
  EXPECT_EQ(list.Values("missing"), "");
  list.Delete(2);
  EXPECT_EQ(list.Values("key"), "2");
}

TEST_F(StringListTest, ValueStartsAfterTheRequestedNamesLength) {
  // The value is cut by the length of the name asked for, not of the name
  // found; with a comparison that finds names of another length equal, the
  // cut follows the request.
  class IgnoreDash : public Collation {
   public:
    int Compare(std::string_view a, std::string_view b) const override {
      auto strip = [](std::string_view s) {
        std::string out;
        for (char c : s)
          if (c != '-') out += c;
        return out;
      };
      return strip(a).compare(strip(b));
    }
    std::string Key(std::string_view text) const override {
      std::string out;
      for (char c : text)
        if (c != '-') out += c;
      return out;
    }
    int CompareKeys(std::string_view ka, std::string_view kb) const override {
      return ka.compare(kb);
    }
  } collation;
  TStringList list(collation);
  list.Add("a-b=value");
  EXPECT_EQ(list.Values("ab"), "=value");
  EXPECT_EQ(list.Values("a--b"), "alue");
  EXPECT_EQ(list.Values("a-b------"), "");
}

TEST_F(StringListTest, SplitPositionChoosesNameAndValue) {
  TStringList list(fold_);
  list.Add("a=b=d", 3);
  list.Add("a=b=d");
  list.Add("plain");
  list.Add("k=", 1);
  EXPECT_EQ(list.NameOf(0), "a=b");
  EXPECT_EQ(list.ValueOf(0), "d");
  EXPECT_EQ(list.NameOf(1), "a");
  EXPECT_EQ(list.ValueOf(1), "b=d");
  EXPECT_EQ(list.NameOf(2), "");
  EXPECT_EQ(list.ValueOf(2), "");
  EXPECT_EQ(list.NameOf(3), "k");
  EXPECT_EQ(list.ValueOf(3), "");
  // Name lookup always splits at the first "=".
  EXPECT_EQ(list.IndexOfName("a"), 0);
  EXPECT_EQ(list.IndexOfName("a=b"), -1);
}

TEST_F(StringListTest, SplitPositionTravelsWithItsEntry) {
  TStringList list(fold_);
  list.Add("c=x=1", 3);
  list.Add("b=2");
  list.Add("a=y=3", 3);
  list.SortAndIgnoreDuplicates();
  EXPECT_EQ(list.Texts(), (std::vector<std::string>{"a=y=3", "b=2", "c=x=1"}));
  EXPECT_EQ(list.SplitAt(0), 3);
  EXPECT_EQ(list.SplitAt(1), -1);
  EXPECT_EQ(list.SplitAt(2), 3);
  list.Compact({false, true, true});
  EXPECT_EQ(list.NameOf(1), "c=x");
  TStringList more(fold_);
  more.Add("bb=z=4", 4);
  list.AddAll(more);
  EXPECT_EQ(list.Texts(), (std::vector<std::string>{"b=2", "bb=z=4", "c=x=1"}));
  EXPECT_EQ(list.NameOf(1), "bb=z");
  TStringList plain(fold_);
  plain.AddAll(list);
  EXPECT_EQ(plain.NameOf(2), "c=x");
}

TEST_F(StringListTest, SortedListKeepsEqualEntriesAndIgnoresNewOnes) {
  TStringList list = Make({"b", "B", "a", "c", "b"});
  list.SortAndIgnoreDuplicates();
  ASSERT_TRUE(list.Sorted());
  // Equal entries already present stay, in their former order.
  EXPECT_EQ(list.Texts(), (std::vector<std::string>{"a", "b", "B", "b", "c"}));
  list.Add("A");
  list.Add("bb");
  list.Add("0");
  list.Add("d");
  EXPECT_EQ(list.Texts(), (std::vector<std::string>{"0", "a", "b", "B", "b", "bb", "c", "d"}));
  EXPECT_EQ(list.IndexOf("B"), 2);
}

// Random lists over a tiny alphabet: many entries equal ignoring case, some
// without "=", some with an empty name.
std::string RandomEntry(std::mt19937& rng) {
  static const char* parts[] = {"a", "A", "b", "B", "=", "=", "1"};
  std::uniform_int_distribution<int> len(0, 5);
  std::uniform_int_distribution<int> pick(0, 6);
  std::string s;
  for (int n = len(rng); n > 0; --n) s += parts[pick(rng)];
  return s;
}

TEST_F(StringListTest, IndexedLookupsAnswerAsALinearScan) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 200; ++round) {
    TStringList list(fold_);
    std::vector<std::string> texts;
    for (int n = rng() % 30; n > 0; --n) {
      texts.push_back(RandomEntry(rng));
      list.Add(texts.back());
    }
    if (round % 3 == 0 && list.Count() > 0) {  // lookups after an edit
      int at = static_cast<int>(rng() % list.Count());
      list.Delete(at);
      texts.erase(texts.begin() + at);
    }
    if (round % 4 == 1) {  // lookups in a sorted list
      list.SortAndIgnoreDuplicates();
      texts = list.Texts();
    }
    for (int q = 0; q < 20; ++q) {
      std::string probe = RandomEntry(rng);
      int first = -1;
      int named = -1;
      for (size_t i = 0; i < texts.size() && (first < 0 || named < 0); ++i) {
        if (first < 0 && fold_.Compare(texts[i], probe) == 0) first = static_cast<int>(i);
        size_t eq = texts[i].find('=');
        if (named < 0 && eq != std::string::npos &&
            fold_.Compare(std::string_view(texts[i]).substr(0, eq), probe) == 0)
          named = static_cast<int>(i);
      }
      ASSERT_EQ(list.IndexOf(probe), first) << probe;
      ASSERT_EQ(list.IndexOfName(probe), named) << probe;
      std::string value;
      if (named >= 0 && probe.size() + 1 < texts[named].size())
        value = texts[named].substr(probe.size() + 1);
      ASSERT_EQ(list.Values(probe), value) << probe;
    }
    // An entry's own name, looked up by the key the entry already has.
    for (int i = 0; i < list.Count(); ++i) {
      const std::string_view text = list.Get(i);
      size_t eq = text.find('=');
      ASSERT_EQ(list.ValuesOfNameAt(i),
                list.Values(eq == std::string::npos ? std::string() : text.substr(0, eq)))
          << text;
    }
    // Whole-entry lookups of another list's entries, all at once.
    TStringList probes(fold_);
    for (int n = rng() % 12; n > 0; --n) probes.Add(RandomEntry(rng));
    if (round % 2 == 0 && list.Count() > 0) list.KeyOf(0);  // some keys computed already
    // (Some of the list's keys kept on the way, as the merge asks.)
    std::vector<bool> keep(static_cast<size_t>(list.Count()));
    for (size_t i = 0; i < keep.size(); ++i) keep[i] = rng() % 2 == 0;
    const std::vector<bool> found_in = probes.FoundIn(list, round % 3 == 2 ? &keep : nullptr);
    for (int i = 0; i < probes.Count(); ++i)
      ASSERT_EQ(found_in[i], list.IndexOf(probes.Get(i)) >= 0) << probes.Get(i);
    // The same for every entry in one pass, as the writer asks it.
    const std::vector<int> found = list.FirstOfEveryName(
        [&](std::string_view name, std::string& key) { list.Collator().KeyInto(name, key); });
    ASSERT_EQ(found.size(), static_cast<size_t>(list.Count()));
    for (int i = 0; i < list.Count(); ++i)
      ASSERT_EQ(list.ValueOfNameFound(i, found[i]), list.ValuesOfNameAt(i)) << list.Get(i);
  }
}

TEST_F(StringListTest, AddAllOnASortedListEqualsAddingOneByOne) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    TStringList fast(fold_);
    TStringList slow(fold_);
    for (int n = rng() % 20; n > 0; --n) {
      std::string t = RandomEntry(rng);
      fast.Add(t);
      slow.Add(t);
    }
    fast.SortAndIgnoreDuplicates();
    slow.SortAndIgnoreDuplicates();
    // Others in random order, and already ascending or descending (with
    // equal entries in them), which are not sorted again.
    std::vector<std::string> texts;
    for (int n = rng() % 20; n > 0; --n) texts.push_back(RandomEntry(rng));
    if (round % 3 != 0) {
      std::stable_sort(texts.begin(), texts.end(), [&](const std::string& a, const std::string& b) {
        return fold_.Compare(a, b) < 0;
      });
    }
    if (round % 3 == 2) std::reverse(texts.begin(), texts.end());
    TStringList more(fold_);
    for (const std::string& t : texts) more.Add(t, static_cast<int>(rng() % 3) - 1);
    // Taken over (moved) or taken one entry at a time, the entries land
    // exactly as copied ones do, and lookups still find them by their keys.
    TStringList taken = fast, one_by_one = fast;
    TStringList more_moved = more, more_taken = more;
    // The same block appended straight after an unsorted list's entries.
    TStringList appended = Make({"z=1", "A"});
    TStringList block = fast, more_appended = more;
    appended.AppendMerged(std::move(block), std::move(more_appended));
    EXPECT_EQ(block.Count(), 0);
    EXPECT_EQ(more_appended.Count(), 0);
    fast.AddAll(more);
    for (int i = 0; i < more.Count(); ++i) slow.Add(more.Get(i), more.SplitAt(i));
    taken.AddAll(std::move(more_moved));
    for (int i = 0; i < more_taken.Count(); ++i) one_by_one.TakeFrom(more_taken, i);
    ASSERT_EQ(fast.Texts(), slow.Texts());
    ASSERT_EQ(taken.Texts(), slow.Texts());
    ASSERT_EQ(one_by_one.Texts(), slow.Texts());
    std::vector<std::string> expected_appended = {"z=1", "A"};
    const std::vector<std::string> slow_texts = slow.Texts();
    expected_appended.insert(expected_appended.end(), slow_texts.begin(), slow_texts.end());
    ASSERT_EQ(appended.Texts(), expected_appended);
    EXPECT_EQ(more_moved.Count(), 0);
    for (int i = 0; i < more_taken.Count(); ++i) ASSERT_EQ(more_taken.Get(i), "");
    for (int i = 0; i < fast.Count(); ++i) {
      ASSERT_EQ(fast.SplitAt(i), slow.SplitAt(i));
      ASSERT_EQ(taken.SplitAt(i), slow.SplitAt(i));
      ASSERT_EQ(one_by_one.SplitAt(i), slow.SplitAt(i));
      ASSERT_EQ(appended.SplitAt(i + 2), slow.SplitAt(i));
      ASSERT_EQ(appended.KeyOf(i + 2), slow.KeyOf(i));
      ASSERT_EQ(taken.IndexOf(slow.Get(i)), slow.IndexOf(slow.Get(i)));
      ASSERT_EQ(one_by_one.IndexOf(slow.Get(i)), slow.IndexOf(slow.Get(i)));
    }
  }
}

TEST_F(StringListTest, EntriesTakenOverAppendToAnUnsortedList) {
  TStringList base = Make({"b=1", "a=2"});
  TStringList more = Make({"B=3", "c=4"});
  TStringList copied = base, moved = base;
  copied.AddAll(more);
  moved.AddAll(std::move(more));
  EXPECT_EQ(moved.Texts(), copied.Texts());
  EXPECT_EQ(moved.Texts(), (std::vector<std::string>{"b=1", "a=2", "B=3", "c=4"}));
  EXPECT_EQ(moved.IndexOf("B=3"), 2);
  EXPECT_EQ(moved.ValuesOfNameAt(2), "1");  // the first entry named b
  moved.ReleaseKeys();                      // keys are computed again when asked for
  EXPECT_EQ(moved.IndexOf("C=4"), 3);
  EXPECT_EQ(moved.ValuesOfNameAt(2), "1");
}

// The same order as fold_, with keys of its own (each byte inverted, so
// they order backwards): a list must never use another comparison's keys.
class InvertedKeys : public Collation {
 public:
  int Compare(std::string_view a, std::string_view b) const override { return fold_.Compare(a, b); }
  std::string Key(std::string_view text) const override {
    std::string key = fold_.Key(text);
    for (char& c : key) c = static_cast<char>(~c);
    return key;
  }
  int CompareKeys(std::string_view ka, std::string_view kb) const override {
    return kb.compare(ka);
  }

 private:
  AsciiFoldCollation fold_;
};

// Entries change lists without their bytes being copied: the texts must stay
// readable after the list they came from is cleared or gone, whichever way
// they moved (run under AddressSanitizer, a dangling text fails here).
TEST_F(StringListTest, MovedEntriesOutliveTheListTheyCameFrom) {
  TStringList taken(fold_), all(fold_), merged(fold_), copied(fold_), lent(fold_);
  TStringList taken_from_end(fold_);
  {
    TStringList from = Make({"b=2", "a=1"});
    taken.TakeFrom(from, 0);
    from.Clear();
  }
  {
    // Those not to stay, from the last: with their keys, as TakeFrom takes.
    TStringList from = Make({"f=6", "G=7", "h=8"});
    for (int i = 0; i < from.Count(); ++i) from.KeyOf(i);
    taken_from_end.TakeFromEnd(from, {true, false, false});
    EXPECT_EQ(from.Get(0), "f=6");
    from.Clear();
  }
  EXPECT_EQ(taken_from_end.Texts(), (std::vector<std::string>{"h=8", "G=7"}));
  EXPECT_EQ(taken_from_end.KeyOf(1), fold_.Key("G=7"));
  EXPECT_EQ(taken_from_end.IndexOfName("g"), 1);
  {
    TStringList from = Make({"c=3", "d=4"});
    all.AddAll(std::move(from));
  }
  {
    TStringList block = Make({"y", "x"});
    block.SortAndIgnoreDuplicates();
    TStringList more = Make({"w", "X"});
    merged.Add("first");
    merged.AppendMerged(std::move(block), std::move(more));
  }
  {
    TStringList from = Make({"e=5"});
    copied.AddFrom(from, 0);
    copied.AddAll(from);
  }
  {
    auto bytes = std::make_shared<std::string>("k=v;rest");
    lent.AddShared(std::string_view(*bytes).substr(0, 3), bytes);
  }
  EXPECT_EQ(taken.Texts(), (std::vector<std::string>{"b=2"}));
  EXPECT_EQ(all.Texts(), (std::vector<std::string>{"c=3", "d=4"}));
  EXPECT_EQ(merged.Texts(), (std::vector<std::string>{"first", "w", "x", "y"}));
  EXPECT_EQ(copied.Texts(), (std::vector<std::string>{"e=5", "e=5"}));
  EXPECT_EQ(lent.Texts(), (std::vector<std::string>{"k=v"}));
  EXPECT_EQ(lent.Values("K"), "v");
}

TEST_F(StringListTest, EntriesFromAListOfAnotherComparisonTakeNewKeys) {
  InvertedKeys inverted;
  TStringList other(inverted);
  for (const char* t : {"c", "a", "B", "d", "b"}) other.Add(t);
  other.SortAndIgnoreDuplicates();  // computes other's keys
  TStringList expected = Make({"b", "e"});
  expected.SortAndIgnoreDuplicates();
  TStringList by_all = expected, by_one = expected;
  for (int i = 0; i < other.Count(); ++i) expected.Add(other.Get(i));
  by_all.AddAll(other);
  for (int i = 0; i < other.Count(); ++i) by_one.AddFrom(other, i);
  TStringList by_take = Make({"b", "e"});
  by_take.SortAndIgnoreDuplicates();
  TStringList other_taken = other;
  for (int i = 0; i < other_taken.Count(); ++i) by_take.TakeFrom(other_taken, i);
  EXPECT_EQ(by_all.Texts(), expected.Texts());
  EXPECT_EQ(by_one.Texts(), expected.Texts());
  EXPECT_EQ(by_take.Texts(), expected.Texts());
  EXPECT_EQ(expected.Texts(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

}  // namespace
}  // namespace extmerge
