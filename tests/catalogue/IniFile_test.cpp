#include "catalogue/IniFile.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "HashIndex.h"
#include "Resources.h"
#include "catalogue/IniDocument.h"
#include "support/FakePlatform.h"
#include "support/Text.h"

namespace extmerge {
namespace {

using test::J;
using Names = std::vector<std::string>;

// The fake with faults to order.
class FaultyPlatform : public test::FakePlatform {
 public:
  bool no_temp = false;      // no temporary file can be made beside a target
  bool fail_append = false;  // writing the bytes fails
  bool fail_rename = false;  // the final rename fails
  std::string unreadable;    // reading this path fails

  std::unique_ptr<WritableFile> CreateTempBeside(const std::string& target,
                                                 std::string& temp_path) override {
    if (no_temp) return nullptr;
    auto file = FakePlatform::CreateTempBeside(target, temp_path);
    return fail_append ? std::make_unique<Failing>() : std::move(file);
  }
  bool RenameReplacing(const std::string& from, const std::string& to) override {
    return fail_rename ? false : FakePlatform::RenameReplacing(from, to);
  }
  ReadStatus ReadWholeFile(const std::string& path, std::string& out) override {
    if (path == unreadable) return ReadStatus::kFailed;
    return FakePlatform::ReadWholeFile(path, out);
  }
  bool HasTempFiles() const {
    for (const auto& [path, bytes] : files)
      if (path.find(".tmp") != std::string::npos) return true;
    return false;
  }

 private:
  class Failing : public WritableFile {
   public:
    bool Append(std::string_view) override { return false; }
    bool Sync() override { return false; }
    bool Close() override { return true; }
  };
};

class IniFileTest : public ::testing::Test {
 protected:
  const std::string kPath = "C:\\Host\\Data\\Template\\Template.dat";
  const std::string kOther = "C:\\Host\\Data\\Backgrnd\\BackGrnd.dat";
  IniFileTest() {
    fake.AddDir("C:\\Host\\Data\\Template");
    fake.AddDir("C:\\Host\\Data\\Backgrnd");
  }
  TStringList List() { return TStringList(fake.UserCollation()); }
  static Names Texts(const TStringList& list) { return list.Texts(); }
  std::string CannotWrite(const std::string& path) {
    return FormatWithString(J("%s に書き込めません"), path);
  }

  FaultyPlatform fake;
  CatalogueStore store{fake};
};

// ---- the operations the merge relies on ----

TEST_F(IniFileTest, WriteAddsAtTheEndThenReplacesInPlace) {
  fake.AddFile(kPath, "[S]\r\nDir=a\r\n\r\n[T]\r\n");
  TIniFile ini(store, kPath);
  ini.WriteString("S", "Name", "x");
  ini.WriteString("S", "Name", "y");
  ini.WriteString("S", "Empty", "");
  ini.WriteString("U", "k", "v");
  EXPECT_EQ(fake.files[kPath], "[S]\r\nDir=a\r\n\r\n[T]\r\n") << "nothing on disk before the save";
  store.SaveAll();
  EXPECT_EQ(fake.files[kPath], "[S]\r\nDir=a\r\nName=y\r\nEmpty=\r\n\r\n[T]\r\n[U]\r\nk=v\r\n");
}

TEST_F(IniFileTest, ReadsSeeEarlierChangesThroughEveryHandle) {
  fake.AddFile(kPath, "[S]\r\na=1\r\nb=2\r\n");
  TIniFile first(store, kPath);
  first.DeleteKey("S", "a");
  first.WriteString("S", "a", "3");
  TIniFile second(store, kPath);
  EXPECT_EQ(second.ReadString("s", "A"), "3");
  EXPECT_EQ(second.ReadStringView("s", "A"), "3");
  TStringList keys = List();
  second.ReadSection("S", keys);
  EXPECT_EQ(Texts(keys), (Names{"b", "a"}));
  TStringList sections = List();
  sections.Add("stale");
  second.ReadSections(sections);
  EXPECT_EQ(Texts(sections), (Names{"S"}));
}

TEST_F(IniFileTest, MissingFileSectionOrKeyReadsEmpty) {
  TIniFile ini(store, kPath);  // no such file
  TStringList list = List();
  list.Add("old");
  ini.ReadSections(list);
  EXPECT_EQ(list.Count(), 0);
  ini.ReadSection("S", list);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(ini.ReadString("S", "k"), "");
  EXPECT_EQ(ini.ReadString("S", "k", "def"), "def");
  EXPECT_EQ(ini.ReadStringView("S", "k"), "");
  store.SaveAll();
  EXPECT_EQ(fake.files.count(kPath), 0u) << "reading never creates the file";
}

TEST_F(IniFileTest, SectionValuesFollowTheListsSetValue) {
  // Keys a, b, A with values 1, empty, 1: a=1 is added, then replaced in
  // place under the name A; b adds nothing (and removes the existing b).
  fake.AddFile(kPath, "[S]\r\na=1\r\nb=\r\nA=1\r\n");
  TIniFile ini(store, kPath);
  TStringList list = List();
  list.Add("x=0");
  list.Add("B=9");
  ini.ReadSectionValues("S", list);
  EXPECT_EQ(Texts(list), (Names{"x=0", "A=1"}));
  ini.ReadSectionValues("Missing", list);
  EXPECT_EQ(Texts(list), (Names{"x=0", "A=1"}));
}

// The one-by-one semantics, spelled out with linear lookups.
Names SetValueByValue(Names list, const std::vector<std::pair<std::string, std::string>>& kv,
                      const Collation& coll) {
  for (const auto& [name, value] : kv) {
    int found = -1;
    for (size_t i = 0; i < list.size() && found < 0; ++i) {
      size_t eq = list[i].find('=');
      if (eq != std::string::npos && coll.Compare(list[i].substr(0, eq), name) == 0)
        found = static_cast<int>(i);
    }
    if (!value.empty()) {
      if (found < 0)
        list.push_back(name + "=" + value);
      else
        list[found] = name + "=" + value;
    } else if (found >= 0) {
      list.erase(list.begin() + found);
    }
  }
  return list;
}

TEST_F(IniFileTest, SectionValuesMatchSettingOneByOne) {
  std::mt19937 rng(7);
  const char* names[] = {"a", "A", "b", "B", "c", "ab"};
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  for (int round = 0; round < 300; ++round) {
    std::string text = "[S]\r\n";
    int keys = pick(8);
    // Some lines with blanks around "=" or a quoted value: their entries
    // are not the line's own bytes.
    const char* separators[] = {"=", "=", "=", " = "};
    for (int k = 0; k < keys; ++k) {
      std::string value = pick(3) ? std::to_string(pick(3)) : "";
      if (!value.empty() && pick(4) == 0) value = "\"" + value + "\"";
      text += std::string(names[pick(6)]) + separators[pick(4)] + value + "\r\n";
    }
    Names initial;
    int entries = pick(6);
    for (int e = 0; e < entries; ++e)
      initial.push_back(pick(5) ? std::string(names[pick(6)]) + "=" + std::to_string(pick(3))
                                : std::string(names[pick(6)]));
    std::string path = "C:\\Host\\Data\\Template\\r" + std::to_string(round);
    fake.AddFile(path, text);
    TIniFile ini(store, path);
    TStringList list = List();
    for (const std::string& e : initial) list.Add(e);
    ini.ReadSectionValues("S", list);

    std::vector<std::pair<std::string, std::string>> kv;
    TStringList keynames = List();
    ini.ReadSection("S", keynames);
    for (const std::string& k : keynames.Texts()) kv.emplace_back(k, ini.ReadString("S", k));
    ASSERT_EQ(Texts(list), SetValueByValue(initial, kv, fake.UserCollation())) << text;
  }
}

// The names' hashes the reader hands over are those of the names the
// entries end with: also where a later line of the same name (by the
// collation) gave the entry its spelling, where an empty value took an
// entry out, and where a repeated key reads its first line's value.
TEST(IniFileNameHashes, AreThoseOfTheEntriesNames) {
  test::SystemCollationPlatform sys;
  sys.AddDir("C:\\H");
  // \x87\x54 and \xFA\x40: Roman numeral one, capital and small (one
  // name to the collation, two keys to the catalogue).
  const std::string lines[] = {"a=1",        "A=2",        "b=3",        "c=",  "b=",  "B=4",
                               "\x87\x54=5", "\xFA\x40=6", " d = \"7\"", "e=8", "E=9", "f="};
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    std::string text = "[S]\r\n";
    for (int n = static_cast<int>(rng() % 10); n > 0; --n) text += lines[rng() % 12] + "\r\n";
    const std::string path = "C:\\H\\r" + std::to_string(round);
    sys.AddFile(path, text);
    CatalogueStore store(sys);
    TIniFile ini(store, path);
    TStringList list(sys.UserCollation()), plain(sys.UserCollation());
    EntryNameHashes hashes;
    ini.ReadSectionValues("S", list, &hashes);
    ini.ReadSectionValues("S", plain);
    ASSERT_EQ(list.Texts(), plain.Texts()) << text;
    ASSERT_EQ(hashes.folded.size(), static_cast<size_t>(list.Count())) << text;
    ASSERT_EQ(hashes.keyed.size(), static_cast<size_t>(list.Count())) << text;
    const IniNameFold fold(AnsiCodePage());
    for (int i = 0; i < list.Count(); ++i) {
      const std::string_view name = list.NameOf(i);
      EXPECT_EQ(hashes.folded[i], HashBytes(fold(name))) << text << " entry " << i;
      EXPECT_EQ(hashes.keyed[i], HashBytes(sys.UserCollation().Key(name)))
          << text << " entry " << i;
    }
    // Read with the entries' keys asked for (those holding "b" to keep):
    // the same entries and name hashes, and where the section is read
    // straight from its lines, every key's hash and the kept keys.
    TStringList keyed(sys.UserCollation());
    EntryNameHashes with_keys;
    with_keys.keep_key_if = [](std::string_view t) {
      return t.find('b') != std::string_view::npos;
    };
    ini.ReadSectionValues("S", keyed, &with_keys);
    ASSERT_EQ(keyed.Texts(), list.Texts()) << text;
    EXPECT_EQ(with_keys.folded, hashes.folded) << text;
    EXPECT_EQ(with_keys.keyed, hashes.keyed) << text;
    if (!with_keys.entry_keyed.empty()) {
      ASSERT_EQ(with_keys.entry_keyed.size(), static_cast<size_t>(keyed.Count())) << text;
      ASSERT_EQ(with_keys.key_kept.size(), static_cast<size_t>(keyed.Count())) << text;
      for (int i = 0; i < keyed.Count(); ++i) {
        const std::string key = sys.UserCollation().Key(keyed.Get(i));
        EXPECT_EQ(with_keys.entry_keyed[i], HashBytes(key)) << text << " entry " << i;
        EXPECT_EQ(with_keys.key_kept[i], keyed.Get(i).find('b') != std::string_view::npos);
        EXPECT_EQ(keyed.KeyOf(i), key) << text << " entry " << i;
      }
    }
  }
}

// A section whose lines all read as the file has them and whose names are
// all apart is read straight from its lines; that gives the entries and
// hashes that reading it entry by entry (as a section looked up by key
// since is read) gives, and so does any other section.
TEST(IniFileReadSectionValues, StraightFromTheLinesAsEntryByEntry) {
  test::SystemCollationPlatform sys;
  sys.AddDir("C:\\H");
  // Mostly names of their own; now and then a name alike to another (by
  // case, or by the collation alone: the Roman numeral one, \x87\x54 and
  // \xFA\x40), blanks, quotes or an empty value.
  const std::string odd[] = {"A=2", " b = 3", "c=\"4\"", "d=", "\x87\x54=5", "\xFA\x40=6", "e =7"};
  std::mt19937 rng(12);
  int straight = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text = "[S]\r\n";
    bool plain = true;
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) {
      if (round % 3 != 0 && rng() % 8 == 0) {
        text += odd[rng() % 7] + "\r\n";
        plain = false;
      } else {
        text.append("n").append(std::to_string(rng() % 1000)).append("=v");
        text.append(std::to_string(n)).append("\r\n");
      }
    }
    const std::string path = "C:\\H\\s" + std::to_string(round);
    sys.AddFile(path, text);
    auto read = [&](bool looked_up) {
      CatalogueStore store(sys);
      TIniFile ini(store, path);
      if (looked_up) ini.ReadString("S", "zz");  // the section is indexed: read entry by entry
      TStringList list(sys.UserCollation());
      EntryNameHashes hashes;
      ini.ReadSectionValues("S", list, &hashes);
      return std::tuple(list.Texts(), hashes.folded, hashes.keyed);
    };
    ASSERT_EQ(read(false), read(true)) << text;
    straight += plain;
  }
  EXPECT_GT(straight, 100);
}

// ---- saving ----

TEST_F(IniFileTest, SaveReplacesAtomicallyAndOnlyWhenBytesDiffer) {
  fake.AddFile(kPath, "[S]\r\nk = v\r\n");
  fake.AddFile(kOther, "[B]\r\nx=1\r\n");
  TIniFile tmpl(store, kPath);
  TIniFile bg(store, kOther);
  tmpl.WriteString("S", "K", "v");  // same value
  bg.DeleteKey("B", "missing");
  bg.DeleteKey("B", "x");
  bg.WriteString("B", "x", "1");  // back where it was
  fake.calls.clear();
  store.SaveAll();
  EXPECT_TRUE(fake.calls.empty()) << fake.calls.front();

  tmpl.WriteString("S", "k", "w");
  store.SaveAll();
  EXPECT_EQ(fake.files[kPath], "[S]\r\nk = w\r\n");
  EXPECT_EQ(fake.calls, (Names{"create " + kPath + ".tmp1", "rename " + kPath + ".tmp1 " + kPath}));
  fake.calls.clear();
  store.SaveAll();  // saved once, nothing left to do
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(IniFileTest, WritesInPlaceWhenNoTemporaryFileCanBeMade) {
  fake.AddFile(kPath, "[S]\r\n");
  fake.no_temp = true;
  TIniFile(store, kPath).WriteString("S", "k", "v");
  store.SaveAll();
  EXPECT_EQ(fake.files[kPath], "[S]\r\nk=v\r\n");
  EXPECT_EQ(fake.calls.back(), "overwrite " + kPath);
}

TEST_F(IniFileTest, UnwritableFileFailsAtTheFirstWriteAndStaysAsItWas) {
  struct Case {
    const char* what;
    std::string path;
  };
  fake.AddFile(kPath, "[S]\r\nk=v\r\n", kAttrReadOnly);
  const Case cases[] = {{"read-only file", kPath}, {"missing directory", "C:\\Nowhere\\x.dat"}};
  for (const Case& c : cases) {
    TIniFile ini(store, c.path);
    ini.DeleteKey("S", "k");  // ignored
    EXPECT_EQ(ini.ReadString("S", "k"), c.path == kPath ? "v" : "") << c.what;
    try {
      ini.WriteString("S", "k", "new");
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), CannotWrite(c.path)) << c.what;
    }
    EXPECT_THROW(ini.WriteString("T", "k", "again"), Exception) << c.what;
    EXPECT_EQ(ini.ReadString("T", "k"), "") << c.what;
  }
  store.SaveAll();
  EXPECT_EQ(fake.files[kPath], "[S]\r\nk=v\r\n");
  EXPECT_EQ(fake.files.count("C:\\Nowhere\\x.dat"), 0u);
}

TEST_F(IniFileTest, FailedSaveKeepsTheOldBytesAndTriesEveryFile) {
  struct Case {
    const char* what;
    bool FaultyPlatform::*fault;
  };
  const Case cases[] = {{"append fails", &FaultyPlatform::fail_append},
                        {"rename fails", &FaultyPlatform::fail_rename}};
  for (const Case& c : cases) {
    FaultyPlatform sys;
    sys.AddDir("C:\\A");
    sys.AddFile("C:\\A\\1.dat", "[S]\r\nk=1\r\n");
    sys.AddFile("C:\\A\\2.dat", "[S]\r\nk=2\r\n");
    CatalogueStore st(sys);
    TIniFile(st, "C:\\A\\1.dat").WriteString("S", "k", "x");
    TIniFile(st, "C:\\A\\2.dat").WriteString("S", "k", "y");
    sys.*c.fault = true;
    try {
      st.SaveAll();
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), CannotWrite("C:\\A\\1.dat")) << c.what;
    }
    EXPECT_EQ(sys.files["C:\\A\\1.dat"], "[S]\r\nk=1\r\n") << c.what;
    EXPECT_EQ(sys.files["C:\\A\\2.dat"], "[S]\r\nk=2\r\n") << c.what;
    EXPECT_FALSE(sys.HasTempFiles()) << c.what;
    int tries = 0;
    for (const std::string& call : sys.calls) tries += call.rfind("create ", 0) == 0;
    EXPECT_EQ(tries, 2) << c.what;
    // Once the fault is gone the changes are still there to be saved.
    sys.*c.fault = false;
    st.SaveAll();
    EXPECT_EQ(sys.files["C:\\A\\1.dat"], "[S]\r\nk=x\r\n") << c.what;
  }
}

// Text written ahead replaces nothing by itself: the save puts it in place
// when the document is still as it was written, and writes anew otherwise;
// a store let go without a save, or a failed write ahead, leaves the files
// as they were and no temporary file behind.
TEST_F(IniFileTest, TextWrittenAheadIsOnlyPutInPlaceByTheSave) {
  struct Case {
    const char* what;
    bool change_after = false;  // the document changes after it was written ahead
    bool save = true;           // SaveAllAndClose (else the store just goes)
    bool fail_append = false;   // writing ahead fails
    bool fail_rename = false;   // putting the written file in place fails
    std::string expected;
  };
  const std::string before = "[S]\r\nk=1\r\n";
  const Case cases[] = {
      {"taken as written", false, true, false, false, "[S]\r\nk=2\r\n"},
      {"changed again", true, true, false, false, "[S]\r\nk=3\r\n"},
      {"never saved", false, false, false, false, before},
      {"written ahead in vain", false, true, true, false, "[S]\r\nk=2\r\n"},
      {"not put in place", false, true, false, true, "[S]\r\nk=2\r\n"},
  };
  for (const Case& c : cases) {
    FaultyPlatform sys;
    sys.AddDir("C:\\A");
    sys.AddFile("C:\\A\\1.dat", before);
    {
      CatalogueStore st(sys);
      TIniFile ini(st, "C:\\A\\1.dat");
      ini.WriteString("S", "k", "2");
      sys.fail_append = c.fail_append;
      sys.fail_rename = c.fail_rename;
      st.PrepareSave();
      sys.fail_append = false;
      EXPECT_EQ(sys.files["C:\\A\\1.dat"], before) << c.what;
      EXPECT_EQ(sys.HasTempFiles(), !c.fail_append) << c.what;
      if (c.change_after) ini.WriteString("S", "k", "3");
      sys.calls.clear();
      if (c.save) {
        if (c.fail_rename) {
          EXPECT_THROW(st.SaveAllAndClose(), Exception) << c.what;
          EXPECT_EQ(sys.files["C:\\A\\1.dat"], before) << c.what;
          EXPECT_FALSE(sys.HasTempFiles()) << c.what;
          sys.fail_rename = false;
        }
        st.SaveAllAndClose();
      }
    }
    EXPECT_EQ(sys.files["C:\\A\\1.dat"], c.expected) << c.what;
    EXPECT_FALSE(sys.HasTempFiles()) << c.what;
    int writes = 0;
    for (const std::string& call : sys.calls) writes += call.rfind("create ", 0) == 0;
    // Only a document that changed again, or whose write ahead failed or
    // could not be put in place, is written by the save itself (that last
    // one by the failed save and by the one after it).
    const int expected_writes = !c.save                             ? 0
                                : c.fail_rename                     ? 2
                                : (c.change_after || c.fail_append) ? 1
                                                                    : 0;
    EXPECT_EQ(writes, expected_writes) << c.what;
  }
}

TEST_F(IniFileTest, SaveAndCloseStreamsTheTextAndKeepsWhatFailedForAnotherTry) {
  // A text of several megabytes goes to the file in pieces; it must arrive
  // whole, a file left as it was must not be written, and a file whose save
  // failed must stay in the store so that a later save still has it.
  std::string big = "[S]\r\n";
  for (int i = 0; i < 60000; ++i)
    big += "key" + std::to_string(i) + "=value " + std::to_string(i) + "\r\n";
  big += "[T]\r\n" + std::string(3 << 20, 'x') + "\r\n";
  for (bool fail : {false, true}) {
    FaultyPlatform sys;
    sys.AddDir("C:\\A");
    sys.AddFile("C:\\A\\big.dat", big);
    sys.AddFile("C:\\A\\same.dat", "[S]\r\nk=1\r\n");
    CatalogueStore st(sys);
    TIniFile(st, "C:\\A\\big.dat").WriteString("S", "key59999", "changed");
    TIniFile same(st, "C:\\A\\same.dat");
    same.DeleteKey("S", "k");
    same.WriteString("S", "k", "1");
    std::string expected = big;
    expected.replace(expected.find("key59999=value 59999"), 20, "key59999=changed");
    sys.fail_append = fail;
    sys.calls.clear();
    if (fail) {
      EXPECT_THROW(st.SaveAllAndClose(), Exception);
      EXPECT_EQ(sys.files["C:\\A\\big.dat"], big);
      EXPECT_FALSE(sys.HasTempFiles());
      sys.fail_append = false;
      st.SaveAllAndClose();
    } else {
      st.SaveAllAndClose();
    }
    EXPECT_EQ(sys.files["C:\\A\\big.dat"], expected) << "fail " << fail;
    for (const std::string& call : sys.calls)
      EXPECT_EQ(call.find("same.dat"), std::string::npos) << call;
  }
}

TEST_F(IniFileTest, UnreadableCatalogueIsAFailure) {
  fake.AddDir(kPath);  // a directory where the file should be
  fake.AddFile(kOther, "[B]\r\n");
  fake.unreadable = kOther;
  for (const std::string& path : {kPath, kOther}) {
    TIniFile ini(store, path);
    try {
      ini.ReadString("S", "k");
      ADD_FAILURE() << path;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), FormatWithString(J("%s を読み込めません"), path));
    }
    EXPECT_THROW(ini.WriteString("S", "k", "v"), Exception);
  }
  store.SaveAll();
  EXPECT_EQ(fake.files[kOther], "[B]\r\n");
}

}  // namespace
}  // namespace extmerge
