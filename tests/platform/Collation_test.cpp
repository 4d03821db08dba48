// This build's collation, against what the catalogue layer assumes of it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "catalogue/IniDocument.h"
#include "platform/SystemPlatform.h"

namespace extmerge {
namespace {

// A collation that says it ignores case must compare every two names the
// catalogue takes for one key as equal, with one key: held sections then
// tell such names apart by their keys alone. Every character of the code
// page, grouped by how the catalogue folds it.
TEST(SystemCollation, NamesTheCatalogueFoldsAlikeCompareEqual) {
  std::unique_ptr<Platform> sys = MakeSystemPlatform(0, nullptr);
  const Collation& collation = sys->UserCollation();
  if (!collation.IgnoresCatalogueCase()) GTEST_SKIP() << "not claimed";
  const CodePageInfo cp = CodePageInfo::Cp932();
  const IniNameFold fold(cp);
  std::map<std::string, std::vector<std::string>> by_fold;
  for (int b = 0x20; b < 0x7F; ++b) {
    const std::string text(1, static_cast<char>(b));
    by_fold[fold(text)].push_back(text);
  }
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (!cp.IsLead(static_cast<unsigned char>(lead))) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (!IsIniTrailByte(static_cast<unsigned char>(trail))) continue;
      const std::string text{static_cast<char>(lead), static_cast<char>(trail)};
      by_fold[fold(text)].push_back(text);
    }
  }
  size_t pairs = 0;
  for (const auto& [folded, texts] : by_fold) {
    for (size_t i = 1; i < texts.size(); ++i) {
      ++pairs;
      // In a name, too: the key of the whole is what is compared.
      const std::string a = "x" + texts[0] + "1", b = "x" + texts[i] + "1";
      EXPECT_EQ(collation.Compare(a, b), 0) << a << " " << b;
      EXPECT_EQ(collation.Key(a), collation.Key(b)) << a << " " << b;
    }
  }
  // ASCII, full-width Latin, Greek and Cyrillic letters.
  EXPECT_EQ(pairs, 26u + 26u + 24u + 33u);
}

}  // namespace
}  // namespace extmerge
