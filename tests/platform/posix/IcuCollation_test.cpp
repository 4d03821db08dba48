#include "platform/posix/IcuCollation.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <random>

#include "KeySort.h"
#include "platform/posix/PosixText.h"
#include "support/Text.h"

namespace extmerge::posix {
namespace {

using test::J;

int Sign(int v) { return (v > 0) - (v < 0); }

class IcuCollationTest : public testing::Test {
 protected:
  IcuCollation ja_{"ja"};
};

struct OrderCase {
  std::string a;
  std::string b;
  int expected;  // sign of Compare(a, b)
};

TEST_F(IcuCollationTest, Table) {
  const OrderCase cases[] = {
      // Case is ignored, ASCII and full-width alike ...
      {"ab", "AB", 0},
      {"Template.dat", "TEMPLATE.DAT", 0},
      {J("Ａ"), J("ａ"), 0},
      {J("ＡＢｃ"), J("ａｂＣ"), 0},
      {J("Ωω"), J("ωΩ"), 0},
      {J("素材=a"), J("素材=A"), 0},
      // ... and nothing else is.
      {J("Ａ"), "A", 1},
      {"a", J("ａ"), -1},
      {J("あ"), J("ア"), -1},
      {J("ア"), J("ｱ"), -1},
      {J("が"), J("か"), 1},
      {"a b", "ab", -1},
      // Ordering by the collator, not by bytes.
      {"a", "B", -1},
      {"10", "9", -1},
      {J("あ"), J("い"), -1},
      {"abc", "ab", 1},
      {"", "a", -1},
      // Bytes without a character: never equal to something else.
      {"a\x81", "a", 1},
      {"\x81", "\x82", -1},
      {"\x81\x20", "\x81\x45\x20", 1},  // not the replacement character
      {"\x85\x40", "\x86\x40", -1},
      {"\x80", "\xA0", -1},
  };
  for (const OrderCase& c : cases) {
    int got = Sign(ja_.Compare(c.a, c.b));
    EXPECT_EQ(got, c.expected) << testing::PrintToString(c.a) << " vs "
                               << testing::PrintToString(c.b);
    EXPECT_EQ(Sign(ja_.Compare(c.b, c.a)), -got);
    EXPECT_EQ(ja_.Compare(c.a, c.a), 0);
  }
}

// Lookups binary-search indexes sorted with the comparison: it must be a
// consistent total order, with equality only for texts equal ignoring case.
TEST_F(IcuCollationTest, TotalOrder) {
  std::vector<std::string> texts = {
      "",      "a",       "A",           "b",        "ab",       "a b",   "a-b",   "_x",
      "zeta",  "10",      "9",           "\x81",     "\x81\x20", "\x82",  "\x80",  "\xFF",
      J("あ"), J("ア"),   J("ｱ"),        J("ァ"),    J("か"),    J("が"), J("カ"), J("ｶﾞ"),
      J("Ａ"), J("ａ"),   J("追加素材"), J("追加"),  J("素材"),  J("～"), J("ー"), "A=1",
      "a=1",   J("ア=1"), "a\x81",       "\x85\x40", J("①"),     J("髙"), J("高"), "~",
  };
  std::stable_sort(texts.begin(), texts.end(), [&](const std::string& x, const std::string& y) {
    return ja_.Compare(x, y) < 0;
  });
  for (size_t i = 0; i < texts.size(); ++i) {
    for (size_t j = 0; j < texts.size(); ++j) {
      int c = Sign(ja_.Compare(texts[i], texts[j]));
      ASSERT_EQ(c, -Sign(ja_.Compare(texts[j], texts[i])));
      if (i < j) {
        ASSERT_LE(c, 0) << i << " " << j;
      }
      if (c == 0) {
        // Only the ASCII pairs above differ in case alone.
        std::string x = texts[i], y = texts[j];
        for (char& ch : x) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (char& ch : y) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        ASSERT_TRUE(x == y || (texts[i] == J("Ａ") || texts[i] == J("ａ")))
            << testing::PrintToString(texts[i]) << " == " << testing::PrintToString(texts[j]);
      }
    }
  }
}

// Plain ASCII texts through the weight table must answer exactly as the
// collator.
TEST(IcuCollationShortcut, AgreesWithGeneralPath) {
  IcuCollation fast("ja", true, 0), general("ja", false);
  ASSERT_TRUE(fast.HasWeightTable());
  const std::string alphabet = " !\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~aAbB=.";
  std::mt19937 rng(12345);
  auto random_text = [&] {
    std::string s(rng() % 6, ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string a = random_text(), b = random_text();
    if (rng() % 4 == 0) b = a.substr(0, rng() % (a.size() + 1)) + random_text();
    ASSERT_EQ(Sign(fast.Compare(a, b)), Sign(general.Compare(a, b)))
        << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
  }
}

// The weight table must answer exactly as the collator: every character of
// the code page against its neighbours in the collator's order, and random
// texts of characters that meet in real names (kana of all three kinds, the
// length and iteration marks that weigh by the kana before them, kanji,
// letters of both cases and widths, digits, symbols), most of them compared
// with a near copy (one character swapped for one that differs from it only
// at a lower level, or the text cut or lengthened).
TEST(IcuCollationWeights, AnswerAsTheCollator) {
  IcuCollation weights("ja", true, 0), general("ja", false);
  ASSERT_TRUE(weights.HasWeightTable());
  ASSERT_FALSE(general.HasWeightTable());
  auto expect_same = [&](const std::string& a, const std::string& b) {
    ASSERT_EQ(Sign(weights.Compare(a, b)), Sign(general.Compare(a, b)))
        << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
    ASSERT_EQ(Sign(weights.CompareKeys(weights.Key(a), weights.Key(b))),
              Sign(general.Compare(a, b)))
        << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
    // Any beginning of b that tells, tells right (also one that cuts a
    // character in two).
    const std::string key_a = weights.Key(a);
    for (size_t cut : {b.size(), b.size() / 2, size_t{1}, size_t{3}}) {
      if (cut > b.size()) continue;
      const std::optional<int> c =
          weights.CompareKeyToPrefix(key_a, std::string_view(b).substr(0, cut));
      if (!c) continue;
      ASSERT_EQ(Sign(*c), Sign(general.Compare(a, b)))
          << testing::PrintToString(a) << " vs " << testing::PrintToString(b) << " cut " << cut;
    }
  };
  std::vector<std::string> chars;
  for (int b = 0x20; b < 0x100; ++b) {
    if (b < 0x7F || (b >= 0xA1 && b <= 0xDF)) chars.push_back(std::string(1, static_cast<char>(b)));
    for (int t = 0x40; t <= 0xFC; ++t)
      if (t != 0x7F && ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)))
        chars.push_back({static_cast<char>(b), static_cast<char>(t)});
  }
  std::stable_sort(chars.begin(), chars.end(), [&](const std::string& x, const std::string& y) {
    return general.Compare(x, y) < 0;
  });
  for (size_t i = 1; i < chars.size(); ++i) {
    expect_same(chars[i - 1], chars[i]);
    expect_same(chars[i], chars[i - 1]);
    expect_same(chars[i - 1] + chars[i], chars[i] + chars[i - 1]);
  }

  // Groups of characters that differ only at a lower level from the others
  // in their group (kana kind and size, width, case, voicing marks).
  const std::vector<std::vector<std::string>> groups = {
      {J("あ"), J("ア"), J("ｱ"), J("ぁ"), J("ァ"), J("ｧ")},
      {J("か"), J("カ"), J("ｶ"), J("が"), J("ガ"), J("ｶﾞ")},
      {J("は"), J("ハ"), J("ば"), J("ぱ"), J("バ"), J("パ"), J("ﾊﾟ")},
      {J("つ"), J("っ"), J("ツ"), J("ッ"), J("ｯ"), J("ﾂ")},
      {J("ー"), J("ｰ"), J("－"), "-", J("‐"), J("―")},
      {J("ゝ"), J("ゞ"), J("ヽ"), J("ヾ"), J("々"), J("〃")},
      {"a", "A", J("ａ"), J("Ａ")},
      {"s", "S", J("ｓ"), J("Ｓ")},
      {"1", J("１"), J("①"), J("Ⅰ"), "4", J("４"), J("④")},
      {J("桜"), J("亜"), J("夜"), J("景"), J("髙"), J("﨑")},
      {J("＝"), "=", J("・"), J("･"), " ", J("　"), "_", J("＿")},
      {J("Ω"), J("ω"), J("Д"), J("д")},
  };
  std::mt19937 rng(20261212);
  auto pick = [&] {
    const auto& g = groups[rng() % groups.size()];
    return g[rng() % g.size()];
  };
  auto near = [&](const std::string& c) {
    for (const auto& g : groups)
      if (std::find(g.begin(), g.end(), c) != g.end()) return g[rng() % g.size()];
    return c;
  };
  for (int round = 0; round < 100000; ++round) {
    std::vector<std::string> a(1 + rng() % 6);
    for (std::string& c : a) c = pick();
    std::vector<std::string> b = a;
    switch (rng() % 4) {
      case 0:
        b[rng() % b.size()] = near(b[rng() % b.size()]);
        break;
      case 1:
        b[rng() % b.size()] = pick();
        break;
      case 2:
        b.resize(rng() % (b.size() + 1));
        break;
      default:
        b.push_back(pick());
        break;
    }
    std::string ta, tb;
    for (const std::string& c : a) ta += c;
    for (const std::string& c : b) tb += c;
    expect_same(ta, tb);
  }
}

// Announced, the table is built on a thread of its own while the
// comparisons go on: every answer, before and after it is ready, is the
// collator's. A collation let go while its table is still being built waits
// for the thread.
TEST(IcuCollationWeights, BuiltApartWhileComparing) {
  { IcuCollation("ja", true, IcuCollation::kWeightsAfter, false).ExpectManyComparisons(); }
  IcuCollation apart("ja", true, IcuCollation::kWeightsAfter, false), general("ja", false);
  apart.ExpectManyComparisons();
  apart.ExpectManyComparisons();
  const std::vector<std::string> chars = {"a",     "B",     J("あ"), J("ア"), J("ｱ"),
                                          J("桜"), J("ー"), "1",     J("Ａ"), "-"};
  std::mt19937 rng(7);
  auto text = [&] {
    std::string t;
    for (size_t n = 1 + rng() % 5; n > 0; --n) t += chars[rng() % chars.size()];
    return t;
  };
  int after_ready = 0;
  for (int round = 0; after_ready < 20000; ++round) {
    ASSERT_LT(round, 50000000) << "the table was never ready";
    if (apart.HasWeightTable()) ++after_ready;
    const std::string a = text(), b = text();
    ASSERT_EQ(Sign(apart.CompareKeys(apart.Key(a), apart.Key(b))), Sign(general.Compare(a, b)))
        << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
  }
}

// The table built into the program is the one the collator's answers give,
// and a collator that is the one it was computed for has it from the start.
TEST(IcuCollationWeights, BuiltInTableIsTheComputedOne) {
#ifdef EXTMERGE_NO_BUILT_IN_TABLES
  GTEST_SKIP() << "built without the tables (cross-compiled)";
#endif
  const IcuCollation built_in("ja"), computed("ja", true, 0, false);
  ASSERT_TRUE(built_in.HasWeightTable());
  ASSERT_TRUE(computed.HasWeightTable());
  EXPECT_TRUE(built_in.WeightTable() == computed.WeightTable());
  // With the weights of the length mark after each kana.
  EXPECT_FALSE(computed.ContextWeights().empty());
  EXPECT_TRUE(built_in.ContextWeights() == computed.ContextWeights());
  // Another collator does not take it.
  EXPECT_FALSE(IcuCollation("da").HasWeightTable());
  EXPECT_FALSE(IcuCollation("ja-u-kn").HasWeightTable());
}

// So are the built-in folding tables, whenever ICU is the one they were
// computed with.
TEST(IcuCollationWeights, BuiltInFoldingIsTheComputedOne) {
#ifdef EXTMERGE_NO_BUILT_IN_TABLES
  GTEST_SKIP() << "built without the tables (cross-compiled)";
#endif
  ASSERT_TRUE(IcuCollation::FoldTablesBuiltIn());
  std::vector<char16_t> folds, cp932, computed_folds, computed_cp932;
  IcuCollation::FoldTablesInUse(folds, cp932);
  IcuCollation::ComputeFoldTables(computed_folds, computed_cp932);
  EXPECT_TRUE(folds == computed_folds);
  EXPECT_TRUE(cp932 == computed_cp932);
  // The code page's decoding is carried the same way.
  std::vector<char16_t> decoding, computed_decoding;
  DecodeTableInUse(decoding);
  ComputeDecodeTable(computed_decoding);
  EXPECT_TRUE(decoding == computed_decoding);
  EXPECT_EQ(computed_decoding[0x41], u'A');
  EXPECT_EQ(computed_decoding[256 + 0x82 * 256 + 0xA0], u'\u3042');  // hiragana a
  EXPECT_EQ(computed_decoding[0x80], 0xFFFF);
}

// Collators whose letters contract (Danish "aa", traditional Spanish "ch"
// and "ll", Czech "ch") or whose levels are not the plain three (numbers by
// value, a case level, shifted punctuation, backwards accents, case first)
// must get the collator's answers too, whatever the shortcut does for them.
TEST(IcuCollationWeights, OtherCollatorsAnswerAsTheCollator) {
  const std::vector<std::string> parts = {"a",
                                          "aa",
                                          "A",
                                          "b",
                                          "c",
                                          "ch",
                                          "C",
                                          "h",
                                          "l",
                                          "ll",
                                          "z",
                                          "0",
                                          "1",
                                          "9",
                                          "10",
                                          " ",
                                          "-",
                                          "'",
                                          ".",
                                          "=",
                                          "e",
                                          "o",
                                          "u",
                                          "y",
                                          "\\",
                                          "_",
                                          J("あ"),
                                          J("ア"),
                                          J("ー"),
                                          J("が"),
                                          J("ａ"),
                                          J("Ａ"),
                                          J("ω"),
                                          J("亜"),
                                          J("ｶ"),
                                          J("ﾞ"),
                                          "\x82\xA0\x82\xA0"};
  std::mt19937 rng(7);
  for (const char* locale :
       {"da", "es@collation=traditional", "cs", "en@colNumeric=yes", "en@colCaseLevel=yes",
        "en@colAlternate=shifted", "fr_CA", "ja@colCaseFirst=upper", "en_US"}) {
    IcuCollation fast(locale, true, 0), general(locale, false);
    for (int round = 0; round < 20000; ++round) {
      std::string a, b;
      for (int k = static_cast<int>(rng() % 5); k > 0; --k) a += parts[rng() % parts.size()];
      b = a.substr(0, rng() % (a.size() + 1));
      for (int k = static_cast<int>(rng() % 3); k > 0; --k) b += parts[rng() % parts.size()];
      ASSERT_EQ(Sign(fast.Compare(a, b)), Sign(general.Compare(a, b)))
          << locale << ": " << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
      ASSERT_EQ(Sign(fast.CompareKeys(fast.Key(a), fast.Key(b))), Sign(general.Compare(a, b)))
          << locale << ": " << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
    }
  }
}

// Keys stand in for the texts in every list: equal keys must be exactly the
// equal texts, and comparing keys must order as comparing the texts, with
// the ASCII shortcut on and off.
TEST(IcuCollationKeys, OrderAndEqualAsTheTexts) {
  IcuCollation fast("ja"), general("ja", false);
  std::vector<std::string> texts = test::MixedTexts(99, 400);
  for (const IcuCollation* c : {&fast, &general}) {
    std::vector<std::string> keys;
    for (const std::string& t : texts) keys.push_back(c->Key(t));
    for (size_t i = 0; i < texts.size(); ++i) {
      for (size_t j = 0; j < texts.size(); ++j) {
        int expected = Sign(c->Compare(texts[i], texts[j]));
        ASSERT_EQ(Sign(c->CompareKeys(keys[i], keys[j])), expected)
            << testing::PrintToString(texts[i]) << " vs " << testing::PrintToString(texts[j]);
        ASSERT_EQ(keys[i] == keys[j], expected == 0)
            << testing::PrintToString(texts[i]) << " vs " << testing::PrintToString(texts[j]);
      }
    }
  }
}

// Sorting by the table's weights a group of characters at a time must give
// a stable sort by the collator itself: texts with long common beginnings,
// near-equal characters, characters the table does not weigh (the length
// mark, bytes without a character) anywhere in them.
TEST(IcuCollationWeights, SortAsTheCollator) {
  IcuCollation weights("ja", true, 0), general("ja", false);
  ASSERT_TRUE(weights.HasWeightTable());
  const std::string beginnings[] = {"", J("追加素材"), J("追加素材あア"), J("追加素材あア桜")};
  std::vector<std::string> texts = test::MixedTexts(1213, 3000);
  for (size_t i = 0; i < texts.size(); ++i)
    texts[i] = beginnings[i % std::size(beginnings)] + texts[i];
  std::vector<std::string> keys;
  for (const std::string& t : texts) keys.push_back(weights.Key(t));
  std::vector<uint32_t> expected(texts.size());
  std::iota(expected.begin(), expected.end(), 0u);
  std::stable_sort(expected.begin(), expected.end(),
                   [&](uint32_t a, uint32_t b) { return general.Compare(texts[a], texts[b]) < 0; });
  const std::vector<uint32_t> order =
      StableKeyOrder(weights, std::vector<std::string_view>(keys.begin(), keys.end()));
  for (size_t i = 0; i < order.size(); ++i)
    ASSERT_EQ(order[i], expected[i])
        << "at " << i << ": " << testing::PrintToString(texts[order[i]]) << " where "
        << testing::PrintToString(texts[expected[i]]);
}

// Keys fold character by character through a table: every character of
// the code page (and every byte that is none) must key as it compares.
TEST(IcuCollationKeys, EveryCharacterOfTheCodePage) {
  IcuCollation ja("ja");
  std::vector<std::string> texts;
  for (int b = 0; b < 256; ++b) {
    texts.push_back(std::string(1, static_cast<char>(b)));
    for (int t = 0x40; t <= 0xFC; ++t)
      if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC))
        texts.push_back({static_cast<char>(b), static_cast<char>(t)});
  }
  std::stable_sort(texts.begin(), texts.end(), [&](const std::string& x, const std::string& y) {
    return ja.Compare(x, y) < 0;
  });
  for (size_t i = 1; i < texts.size(); ++i) {
    const std::string &a = texts[i - 1], &b = texts[i];
    int expected = Sign(ja.Compare(a, b));
    std::string ka = ja.Key(a), kb = ja.Key(b);
    ASSERT_EQ(Sign(ja.CompareKeys(ka, kb)), expected)
        << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
    ASSERT_EQ(ka == kb, expected == 0)
        << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
  }
}

// A key is the whole text decoded and case folded, whichever way computes
// it: one table lookup per character, or the general way for texts with a
// byte that is no character, a lone lead byte or a unit that folds to more.
TEST(IcuCollationKeys, AreTheWholeTextFolded) {
  auto reference = [](std::string_view text) {
    std::u16string decoded;
    DecodeCp932Distinct(text, decoded);
    std::u16string folded(decoded.size() * 3 + 1, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t n =
        u_strFoldCase(reinterpret_cast<UChar*>(folded.data()), static_cast<int32_t>(folded.size()),
                      reinterpret_cast<const UChar*>(decoded.data()),
                      static_cast<int32_t>(decoded.size()), U_FOLD_CASE_DEFAULT, &err);
    EXPECT_TRUE(U_SUCCESS(err));
    return std::string(reinterpret_cast<const char*>(folded.data()),
                       static_cast<size_t>(n) * sizeof(char16_t));
  };
  IcuCollation ja("ja");
  std::string key;
  auto check = [&](const std::string& text) {
    ja.KeyInto(text, key);
    ASSERT_EQ(key, reference(text)) << testing::PrintToString(text);
    ASSERT_EQ(ja.Key(text), key);
  };
  for (int b = 0; b < 256; ++b) {
    check(std::string(1, static_cast<char>(b)));
    for (int t = 0; t < 256; ++t) check({static_cast<char>(b), static_cast<char>(t)});
  }
  // Texts of the kinds above mixed: ASCII letters, full-width, Greek and
  // Cyrillic letters (which fold), kana and kanji, bytes without a
  // character, a lead byte at the end; U+0130 (two units folded) has no
  // code page 932 character, so the general way is reached through bytes.
  const std::vector<std::string> parts = {
      "A", "z", "=", "\x82\x60", "\x82\x81", "\x83\x9F", "\x84\x40", "\x82\xA0", "\x88\x9F", "\xB1",
      "\x80", "\xFD", "\x81", "\x87\x90", "\xED\x40", "\xFA\x40",
      // Runs of ASCII long enough to be keyed many bytes at once.
      "Template\\Studio_ROOM-09@[`{~", "\x7F\x01 AZaz\x5C\x7E\x40\x5B\x60\x7B"};
  std::mt19937 rng(932);
  size_t told = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    size_t prefix = 0;
    const int count = static_cast<int>(rng() % 14),
              cut = count == 0 ? 0 : static_cast<int>(rng() % count);
    for (int k = 0; k < count; ++k) {
      if (k == cut) prefix = text.size();
      text += parts[rng() % parts.size()];
    }
    check(text);
    // Where the key tells a beginning's key, it is that beginning's key.
    const size_t at = ja.KeyIntoTellingPrefix(text, prefix, key);
    ASSERT_EQ(key, reference(text)) << testing::PrintToString(text);
    if (at != std::string_view::npos) {
      ASSERT_EQ(key.substr(0, at), reference(text.substr(0, prefix)))
          << testing::PrintToString(text) << " " << prefix;
      ++told;
    }
  }
  EXPECT_GT(told, 5000u);
  // Every ASCII byte, from every start, each beginning told.
  std::string ascii;
  for (int b = 0; b < 0x80; ++b) ascii += static_cast<char>(b);
  ascii += ascii;
  for (size_t from = 0; from < 40; ++from) {
    const std::string text = ascii.substr(from) + "\x82\x60" + ascii.substr(0, 20 + from);
    check(text);
    for (size_t prefix = 0; prefix <= text.size(); ++prefix) {
      const size_t at = ja.KeyIntoTellingPrefix(text, prefix, key);
      if (prefix == ascii.size() - from + 1) {  // inside the double-byte character
        ASSERT_EQ(at, std::string_view::npos);
        continue;
      }
      ASSERT_NE(at, std::string_view::npos) << from << " " << prefix;
      ASSERT_EQ(key.substr(0, at), reference(text.substr(0, prefix))) << from << " " << prefix;
    }
  }
  // A name of characters the tables fold, at its entry's beginning.
  const std::string entry = "Ab\x82\x60\x88\x9F=v\x82\xA0";
  EXPECT_EQ(ja.KeyIntoTellingPrefix(entry, 6, key), reference(entry.substr(0, 6)).size());
}

TEST(UserCollationLocale, FromEnvironment) {
  struct Case {
    const char* lc_all;
    const char* lc_collate;
    const char* lang;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "ja"},          {"C", nullptr, "de_DE.UTF-8", "ja"},
      {"POSIX", nullptr, nullptr, "ja"},          {"", "sv_SE.UTF-8@euro", "de_DE.UTF-8", "sv_SE"},
      {nullptr, nullptr, "ja_JP.UTF-8", "ja_JP"}, {"C.UTF-8", "sv_SE", nullptr, "ja"},
  };
  const char* names[] = {"LC_ALL", "LC_COLLATE", "LANG"};
  std::string saved[3];
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(names[i]);
    had[i] = v != nullptr;
    if (had[i]) saved[i] = v;
  }
  for (const Case& c : cases) {
    const char* values[] = {c.lc_all, c.lc_collate, c.lang};
    for (int i = 0; i < 3; ++i) {
      if (values[i] != nullptr) {
        setenv(names[i], values[i], 1);
      } else {
        unsetenv(names[i]);
      }
    }
    EXPECT_EQ(UserCollationLocale(), c.expected);
  }
  for (int i = 0; i < 3; ++i) {
    if (had[i]) {
      setenv(names[i], saved[i].c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
}

}  // namespace
}  // namespace extmerge::posix
