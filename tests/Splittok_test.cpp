/*
 * Checks the token splitters against a fixed table and against a plain byte walk over random text.
 * For each table row, SplitTokens and SplitString split on a comma; each row gives the tokens
 * expected when empty tokens are dropped and when they are kept. SplitString must give the
 * dropping result. SplitTokenViews is compared with a walk that splits at every comma, and
 * CountByte with std::count. AddToken's position and length are checked last.
 */
#include "Splittok.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/FakePlatform.h"
#include "support/Text.h"

namespace extmerge {
namespace {

// One row: the input, the tokens when empty ones are dropped, and the tokens when they are kept.
struct SplitCase {
  const char* text;
  std::vector<std::string> dropping_empty;
  std::vector<std::string> keeping_empty;
};

class SplitTokensTest : public ::testing::TestWithParam<SplitCase> {
 protected:
  test::AsciiFoldCollation fold_;
};

// The third argument chooses keeping empty tokens; SplitString takes no such flag and must match
// the dropping column.
TEST_P(SplitTokensTest, CommaTable) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(SplitTokens(c.text, ",", false, fold_)->Texts(), c.dropping_empty);
  EXPECT_EQ(SplitTokens(c.text, ",", true, fold_)->Texts(), c.keeping_empty);
  EXPECT_EQ(SplitString(c.text, ",", fold_)->Texts(), c.dropping_empty);
}

// A trailing delimiter adds no empty token, even when keeping: ",a,,b," keeps {"", "a", "", "b"},
// and "," keeps only {""}.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitTokensTest,
    ::testing::Values(SplitCase{"a,b", {"a", "b"}, {"a", "b"}},
                      SplitCase{",a,,b,", {"a", "b"}, {"", "a", "", "b"}},
                      SplitCase{"\"a,b\",c", {"\"a,b\"", "c"}, {"\"a,b\"", "c"}},
                      // Text before an opening quote stays in the token.
                      SplitCase{"x\"a,b\"y,z", {"x\"a,b\"y", "z"}, {"x\"a,b\"y", "z"}},
                      // A quote that is never closed is an ordinary byte.
                      SplitCase{"\"abc", {"\"abc"}, {"\"abc"}},
                      SplitCase{"\"a,b", {"\"a", "b"}, {"\"a", "b"}},
                      SplitCase{"\"a\",\"b,c", {"\"a\"", "\"b", "c"}, {"\"a\"", "\"b", "c"}},
                      SplitCase{"a\"\",b", {"a\"\"", "b"}, {"a\"\"", "b"}}, SplitCase{"", {}, {}},
                      SplitCase{",", {}, {""}},
                      SplitCase{" a , b ", {" a ", " b "}, {" a ", " b "}}));

// The delimiter argument is a set, so ";" and "," both split, and ";;" leaves nothing when empties
// are dropped; the quoted pair keeps ",ト" inside one token.
TEST(SplitTokens, EveryByteOfTheSetDelimitsAndDoubleByteTextPassesWhole) {
  test::AsciiFoldCollation fold;
  EXPECT_EQ(SplitTokens("a;b,c;;d", ";,", false, fold)->Texts(),
            (std::vector<std::string>{"a", "b", "c", "d"}));
  const std::string text = test::J("表示,ソ\"フ,ト\"");
  EXPECT_EQ(SplitString(text, ",", fold)->Texts(),
            (std::vector<std::string>{test::J("表示"), test::J("ソ\"フ,ト\"")}));
}

// Long lists are looked through 16 bytes at a time: delimiters at every
// place in and across those blocks, runs of them, and a tail shorter than a
// block, against a plain split of the same text.
TEST(SplitTokenViews, LongListsSplitAsAPlainWalkDoes) {
  std::mt19937 rng(20241214);
  const std::string alphabet = std::string("ab,,\x82\xa0,") + '\0';
  for (int round = 0; round < 3000; ++round) {
    std::string text(rng() % 70, 'x');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    // The walk starts with one empty part, so text before the first comma has a place: ",a" gives
    // {"", "a"}.
    std::vector<std::string> parts(1);
    for (char c : text) {
      if (c == ',')
        parts.emplace_back();
      else
        parts.back() += c;
    }
    if (parts.back().empty()) parts.pop_back();  // nothing after the last delimiter
    for (bool keep_empty : {false, true}) {
      std::vector<std::string> expected;
      for (const std::string& part : parts)
        if (keep_empty || !part.empty()) expected.push_back(part);
      // The views point into text, which must stay alive and unchanged while they are read.
      const std::vector<std::string_view> views = SplitTokenViews(text, ",", keep_empty);
      ASSERT_EQ(std::vector<std::string>(views.begin(), views.end()), expected)
          << "round " << round << ", keep_empty " << keep_empty;
    }
    ASSERT_EQ(CountByte(text, ','), static_cast<size_t>(std::count(text.begin(), text.end(), ',')));
  }
}

// Going by the results, (2, 3) takes "ell" from the second byte and (5, 1) takes "o".
TEST(AddToken, PositionIsOneBasedAndZeroGivesAnEmptyToken) {
  test::AsciiFoldCollation fold;
  TStringList list(fold);
  AddToken(list, "hello", 2, 3);
  AddToken(list, "hello", 0, 3);
  AddToken(list, "hello", 5, 1);
  EXPECT_EQ(list.Texts(), (std::vector<std::string>{"ell", "", "o"}));
}

}  // namespace
}  // namespace extmerge
