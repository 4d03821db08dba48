// Holding merged host sections in memory between content folders must give
// byte for byte the catalogues that merging every folder through the
// catalogue text gives, whatever the entries hold: random hosts and packs
// full of what does not survive a round trip (blanks at the ends, quotes,
// commas, names equal ignoring case, repeated and empty keys, comments)
// are merged both ways and compared.
#include "SectionCache.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <type_traits>
#include <vector>

#include "Resources.h"
#include "UDatUpdater.h"
#include "main/ContentScan.h"
#include "support/FakePlatform.h"
#include "support/Text.h"

namespace extmerge {
namespace {

using test::FakePlatform;
using test::J;
using test::SystemCollationPlatform;

const std::string kTemplate = "C:\\Host\\Data\\Template\\Template.dat";
const std::string kBackground = "C:\\Host\\Data\\Backgrnd\\BackGrnd.dat";
const std::string kRoot = "C:\\Host\\Data\\ExtContents";

struct Generator {
  Generator(unsigned seed, bool nasty, bool long_beginnings = false)
      : rng(seed), nasty(nasty), long_beginnings(long_beginnings) {}
  std::mt19937 rng;
  bool nasty;
  // Texts that begin alike for longer than a merge's quick look at an
  // entry's first bytes, and sections long enough for real binary searches.
  bool long_beginnings;

  bool Chance(int percent) { return static_cast<int>(rng() % 100) < percent; }
  std::string Pick(std::initializer_list<std::string> from) {
    return from.begin()[rng() % from.size()];
  }
  // A name or value: mostly plain, sometimes with what a catalogue trims,
  // unquotes or splits at.
  std::string Text() {
    std::string t;
    for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n)
      t += Pick({"a", "A", "b", "B", "k", "K", J("Ａ"), J("ａ"), J("あ"), J("追加素材"),
                 J("追加素材"), "1", "2"});
    if (long_beginnings) {
      // A number: long sections would otherwise repeat names (which are
      // not held).
      t += std::to_string(rng() % 1000);
      t = Pick({"Background-scenes-outdoor-", "Background-scenes-outdoor-b",
                J("追加素材の背景画像の一覧"), J("追加素材の背景画像の一覧") + "-"}) +
          t;
    }
    if (nasty && Chance(8)) t = Pick({" ", "\"", "'", ",", ";", "[", "\t"}) + t;
    if (nasty && Chance(8)) t += Pick({" ", "\"", "'", ",", "]", "="});
    if (nasty && Chance(3)) t.clear();
    return t;
  }
  std::string TemplateSection() {
    std::string names, dirs;
    int n = static_cast<int>(rng() % (long_beginnings ? 30 : 6));
    for (int i = 0; i < n; ++i) {
      names += (i ? "," : "") + Text();
      dirs += (i ? "," : "") + Text();
    }
    // Now and then fewer directories than names: the run fails there.
    if (nasty && Chance(2)) names += ",extra";
    std::string out = "Name=" + names + "\r\n";
    if (!nasty || !Chance(10)) out += "Dir=" + dirs + "\r\n";
    if (nasty && Chance(10)) out += "; note\r\n";
    return out;
  }
  std::string BackgroundSection() {
    std::string out;
    // Now and then a section of mostly empty keys, which reads as (almost)
    // no entries: its first merge goes through the text.
    const int empty_percent = nasty && Chance(15) ? 70 : 10;
    for (int n = static_cast<int>(rng() % (long_beginnings ? 30 : 6)); n > 0; --n) {
      if (nasty && Chance(5)) out += "; note\r\n";
      if (nasty && Chance(5)) out += "\r\n";
      std::string key = Text();
      if (key.empty() || key.find('=') != std::string::npos) key = "k";
      out += key + "=" + (nasty && Chance(empty_percent) ? "" : Text()) + "\r\n";
    }
    return out;
  }
  std::string Catalogue(bool background, int sections) {
    std::string out;
    for (int s = 0; s < sections; ++s) {
      out += "[" + Pick({"S1", "s1", "S2", "S3", J("背景"), "S4"}) + "]\r\n";
      out += background ? BackgroundSection() : TemplateSection();
    }
    return out;
  }
};

void BuildHost(FakePlatform& sys, unsigned seed, bool nasty, bool long_beginnings = false) {
  Generator gen(seed, nasty, long_beginnings);
  sys.params = {"MyHost"};
  sys.registry["MyHost\\dstDir"] = "C:\\Host\\";
  for (const char* dir : {"C:\\Host", "C:\\Host\\Data", "C:\\Host\\Data\\Template",
                          "C:\\Host\\Data\\Backgrnd", "C:\\Host\\Data\\ExtContents"})
    sys.AddDir(dir);
  // Now and then a host catalogue that cannot be written: the run must fail
  // at the same merge either way.
  sys.AddFile(kTemplate, gen.Catalogue(false, 3),
              nasty && gen.Chance(5) ? uint32_t{kAttrReadOnly} : 0u);
  sys.AddFile(kBackground, gen.Catalogue(true, 3),
              nasty && gen.Chance(5) ? uint32_t{kAttrReadOnly} : 0u);
  for (int f = static_cast<int>(gen.rng() % 8); f >= 0; --f) {
    const std::string folder = kRoot + "\\P" + std::to_string(f);
    sys.AddDir(folder);
    sys.AddFile(folder + "\\Template.dat",
                gen.Catalogue(false, 1 + static_cast<int>(gen.rng() % 3)));
    sys.AddFile(folder + "\\BackGrnd.dat",
                gen.Catalogue(true, 1 + static_cast<int>(gen.rng() % 3)));
  }
}

struct Outcome {
  std::string failure;
  std::string tmpl, back;
  size_t held = 0;
  bool operator==(const Outcome& o) const {
    return failure == o.failure && tmpl == o.tmpl && back == o.back;
  }
};

// Registers every folder, then saves, the way a run does (also after a
// failure).
Outcome Merge(FakePlatform& sys, bool hold) {
  Outcome out;
  CatalogueStore store(sys);
  SectionCache cache(store);
  RunContext ctx{sys, store, hold ? &cache : nullptr};
  try {
    RegisterAllContents(ctx);
  } catch (const Exception& e) {
    out.failure = e.Message();
  }
  out.held = cache.HeldCount();
  store.SaveAll();
  out.tmpl = sys.files[kTemplate];
  out.back = sys.files[kBackground];
  return out;
}

template <typename Sys>
void ExpectSameAsThroughTheText(bool nasty, int rounds, bool long_beginnings = false) {
  size_t held = 0, failures = 0;
  for (int round = 0; round < rounds; ++round) {
    Sys direct, holding;
    BuildHost(direct, 1000 + round, nasty, long_beginnings);
    BuildHost(holding, 1000 + round, nasty, long_beginnings);
    std::string inputs;
    for (auto& [path, bytes] : direct.files) inputs += "### " + path + "\n" + bytes;
    Outcome a = Merge(direct, false);
    Outcome b = Merge(holding, true);
    ASSERT_EQ(b, a) << "round " << round << "\n"
                    << inputs << "\n--- through the text:\n"
                    << a.tmpl << a.back << "\n--- held:\n"
                    << b.tmpl << b.back;
    held += b.held;
    failures += !a.failure.empty();
  }
  // The comparison means something only if sections were actually held
  // (and, for the nasty hosts, some runs failed part-way). Long sections
  // more often hold something that is not held.
  EXPECT_GT(held, static_cast<size_t>(long_beginnings ? rounds / 2 : rounds));
  if (nasty) {
    EXPECT_GT(failures, 0u);
  }
}

TEST(SectionCacheTest, PlainHostsGiveTheSameCatalogues) {
  ExpectSameAsThroughTheText<FakePlatform>(false, 150);
  ExpectSameAsThroughTheText<SystemCollationPlatform>(false, 150);
}

TEST(SectionCacheTest, LongSectionsOfEntriesThatBeginAlikeGiveTheSameCatalogues) {
  ExpectSameAsThroughTheText<FakePlatform>(false, 100, true);
  ExpectSameAsThroughTheText<SystemCollationPlatform>(false, 100, true);
  ExpectSameAsThroughTheText<SystemCollationPlatform>(true, 100, true);
}

TEST(SectionCacheTest, HostsFullOfEntriesThatDoNotReadBackGiveTheSameCatalogues) {
  ExpectSameAsThroughTheText<FakePlatform>(true, 600);
  ExpectSameAsThroughTheText<SystemCollationPlatform>(true, 600);
}

// A host whose background catalogue is `host`, and a folder for each of
// `packs` (its background catalogue).
void AddPacks(FakePlatform& sys, const std::string& host, const std::vector<std::string>& packs) {
  sys.params = {"MyHost"};
  sys.registry["MyHost\\dstDir"] = "C:\\Host\\";
  for (const char* dir : {"C:\\Host", "C:\\Host\\Data", "C:\\Host\\Data\\Template",
                          "C:\\Host\\Data\\Backgrnd", "C:\\Host\\Data\\ExtContents"})
    sys.AddDir(dir);
  sys.AddFile(kBackground, host);
  for (size_t f = 0; f < packs.size(); ++f) {
    const std::string folder = kRoot + "\\P" + std::to_string(f);
    sys.AddDir(folder);
    sys.AddFile(folder + "\\BackGrnd.dat", packs[f]);
  }
}

// The packs merged into the host held and through the text: the same
// catalogue; `held`, the sections held at the end.
void ExpectHeldAsThroughTheText(const std::string& host, const std::vector<std::string>& packs,
                                std::optional<size_t> held = std::nullopt) {
  FakePlatform direct, holding;
  AddPacks(direct, host, packs);
  AddPacks(holding, host, packs);
  Outcome a = Merge(direct, false);
  Outcome b = Merge(holding, true);
  EXPECT_EQ(b.back, a.back);
  if (held) {
    EXPECT_EQ(b.held, *held);
  }
}

// Folders that each bring a few hundred entries to a section: a held merge
// looks a folder's entries up a stretch at a time, and takes a section over
// working a stretch of its entries out ahead; every entry of every stretch
// must count.
template <typename Sys>
void ExpectManyEntriesAsThroughTheText() {
  auto name = [&](int i) {
    return (i % 2 ? J("追加素材") : std::string("bg")) + std::to_string(i) + (i % 3 ? "a" : "b");
  };
  std::string back = "[S]\r\n", names, dirs;
  for (int i = 0; i < 300; i += 2) {
    back += name(i) + "=v" + std::to_string(i) + "\r\n";
    names += (i ? "," : "") + name(i);
    dirs += (i ? "," : "") + std::string("d") + std::to_string(i);
  }
  Outcome outcomes[2];
  for (bool hold : {false, true}) {
    std::mt19937 rng(42);  // the same folders both ways
    Sys sys;
    AddPacks(sys, back, {});
    sys.AddFile(kTemplate, "[S]\r\nName=" + names + "\r\nDir=" + dirs + "\r\n");
    for (int f = 0; f < 3; ++f) {
      // Copies of the host's entries (now and then in other letters, or with
      // another value), new ones, and new ones alike.
      std::string pack_back = "[S]\r\n", pack_names, pack_dirs;
      for (int k = 0; k < 200; ++k) {
        const int i = static_cast<int>(rng() % 400);
        std::string n = name(i);
        if (rng() % 10 == 0) n = "BG" + n.substr(2);
        const std::string v = (rng() % 10 == 0 ? "w" : "v") + std::to_string(i);
        pack_back += n + "=" + v + "\r\n";
        pack_names += (k ? "," : "") + n;
        pack_dirs += (k ? "," : "") + std::string("d") + std::to_string(i);
      }
      const std::string folder = kRoot + "\\P" + std::to_string(f);
      sys.AddDir(folder);
      sys.AddFile(folder + "\\BackGrnd.dat", pack_back);
      sys.AddFile(folder + "\\Template.dat",
                  "[S]\r\nName=" + pack_names + "\r\nDir=" + pack_dirs + "\r\n");
    }
    outcomes[hold] = Merge(sys, hold);
  }
  EXPECT_EQ(outcomes[1], outcomes[0]);
  EXPECT_EQ(outcomes[1].held, 2u);  // both sections, to the end
}

TEST(SectionCacheTest, FoldersOfManyEntriesGiveTheSameCatalogues) {
  ExpectManyEntriesAsThroughTheText<FakePlatform>();
  ExpectManyEntriesAsThroughTheText<SystemCollationPlatform>();
}

TEST(SectionCacheTest, AKeyWrittenOverAnotherSpellingIsNotHeldUnderItsOwn) {
  // The host has the key twice, empty: the first folder's "K" deletes the
  // first "k=" line and takes over the second in place, spelled "k", which
  // is what the next folder reads. Holding the entry as "K" would end with a
  // new "K=" line instead. No entry to read at first: the first folder's
  // merge goes through the text, and the section is taken over after it.
  const std::vector<std::string> packs = {"[S]\r\nK=v\r\n", "[S]\r\nn1=w\r\n", "[S]\r\nn2=w\r\n"};
  ExpectHeldAsThroughTheText("[S]\r\nk=\r\n; note\r\nk=\r\n", packs);
  ExpectHeldAsThroughTheText("[S]\r\nk=\r\n", packs);
}

TEST(SectionCacheTest, ASectionWithARepeatedKeyIsHeldOnceItsLinesAreOne) {
  // A merge through the text takes the repeated key's first line away and
  // writes its value on the next one, out of the merged order. Read afresh
  // once the key has one line, the section can be held from then on;
  // refused for good instead, every later folder's merge read and wrote the
  // whole section again. Here k is on three lines, marked (its one line
  // ends in the middle, not in the block): each merge through the text
  // takes one away.
  const std::string m = J("追加素材");
  std::vector<std::string> packs;
  for (int f = 0; f < 5; ++f)
    packs.push_back("[S]\r\nn" + std::to_string(f) + "=" + m + "\r\nb=3\r\n");
  ExpectHeldAsThroughTheText(
      "[S]\r\na=1\r\nk=" + m + "2\r\nb=3\r\nK=" + m + "4\r\nc=" + m + "\r\nk=" + m + "5\r\nd=6\r\n",
      packs, 1);
}

TEST(SectionCacheTest, NewValuesForNamesInPlaceAreHeld) {
  // Each folder brings names the section has with other values. Through the
  // text, one line stays for each name, with the value of its first entry
  // in the merged list; held, the same, without merging through the text
  // from the first such folder on. The names are in place, then new at the
  // last merge (marked, sorting after the new entry: the new value takes
  // its place), then in the block.
  const std::string m = J("追加素材");
  ExpectHeldAsThroughTheText("[S]\r\na=1\r\nb=2\r\nm=" + m + "\r\nc=3\r\n",
                             {"[S]\r\na=9\r\nn=" + m + "\r\n", "[S]\r\nc=8\r\nb=2\r\nN=1\r\n",
                              "[S]\r\nb=7\r\no=6\r\na=" + m + "\r\nm=0\r\n"},
                             1);
}

TEST(SectionCacheTest, ARunThatFailsPartWayKeepsWhatWasHeld) {
  // Two packs merge into the held section, the third fails on its
  // directory list: the first two must be in the saved host.
  FakePlatform sys;
  sys.params = {"MyHost"};
  sys.registry["MyHost\\dstDir"] = "C:\\Host\\";
  for (const char* dir : {"C:\\Host", "C:\\Host\\Data", "C:\\Host\\Data\\Template",
                          "C:\\Host\\Data\\Backgrnd", "C:\\Host\\Data\\ExtContents"})
    sys.AddDir(dir);
  sys.AddFile(kTemplate, "[S]\r\nName=a\r\nDir=d\r\n");
  sys.AddFile(kBackground, "");
  for (int f = 0; f < 3; ++f) {
    std::string folder = kRoot + "\\P" + std::to_string(f);
    sys.AddDir(folder);
    sys.AddFile(folder + "\\Template.dat",
                f == 2 ? "[S]\r\nName=x,y\r\nDir=d\r\n"
                       : "[S]\r\nName=n" + std::to_string(f) + "\r\nDir=d\r\n");
  }
  Outcome out = Merge(sys, true);
  EXPECT_FALSE(out.failure.empty());
  EXPECT_EQ(out.tmpl, "[S]\r\nName=a,n0,n1\r\nDir=d,d,d\r\n");
}

// The catalogue readers as MergeSection uses them.
template <typename Updater>
class Reader : public Updater {
 public:
  using Updater::ReadEntriesHashed;
  using Updater::Updater;
};

// A host section taken over straight from its lines is held exactly where
// reading it into a list first holds it, and holds the same entries: the
// same packs merged into both and written out give the same catalogue.
template <typename Updater, typename Sys>
void ExpectHeldStraightAsFromTheList(bool nasty, int& straight_held, int& left) {
  const bool background = std::is_same_v<Updater, TBackGroundDatUpdater>;
  const std::string host_path = background ? kBackground : kTemplate;
  const EntryLayout layout = background ? EntryLayout::kKeyLines : EntryLayout::kNameDirLists;
  for (int round = 0; round < 400; ++round) {
    // Every other round with sections of up to 30 entries: longer than the
    // stretch of lines a take-over works out ahead.
    Generator gen(7000 + round, nasty, round % 2 == 1);
    auto section = [&] { return background ? gen.BackgroundSection() : gen.TemplateSection(); };
    std::string host = "[S]\r\n" + section() + "[T]\r\n" + section();
    // Now and then marked entries that are equal ignoring case: of those the
    // one nearest the end of the section stays.
    if (round % 10 == 0)
      host = background
                 ? "[S]\r\nk=" + J("追加素材") + "\r\nK=" + J("追加素材") + "\r\n"
                 : "[S]\r\nName=" + J("追加素材") + "a,b," + J("追加素材") + "A\r\nDir=d,d,D\r\n";
    std::vector<std::string> packs;
    for (int p = 0; p < 3; ++p) packs.push_back("[S]\r\n" + section());
    auto pack_path = [&](size_t p) { return kRoot + "\\P" + std::to_string(p) + "\\X.dat"; };
    auto run = [&](bool straight) {
      Sys sys;
      sys.AddFile(host_path, host);
      for (size_t p = 0; p < packs.size(); ++p) sys.AddFile(pack_path(p), packs[p]);
      CatalogueStore store(sys);
      SectionCache cache(store);
      Reader<Updater> reader(store, pack_path(0), host_path);
      TIniFile ini(store, host_path);
      const Collation& collation = sys.UserCollation();
      bool held = false;
      if (straight) {
        held = background ? cache.HoldKeyLinesAsRead(host_path, "S", ini, collation)
                          : cache.HoldNameDirListsAsRead(host_path, "S", ini, collation);
      } else {
        TStringList dst(collation);
        EntryNameHashes hashes;
        try {
          reader.ReadEntriesHashed(dst, ini, "S", hashes);
          held = cache.HoldAsRead(host_path, "S", layout, ini, dst, hashes);
        } catch (const Exception&) {
        }
      }
      std::string merged;
      if (held) {
        for (size_t p = 0; p < packs.size(); ++p) {
          TIniFile pack(store, pack_path(p));
          TStringList source(collation);
          EntryNameHashes hashes;
          try {
            reader.ReadEntriesHashed(source, pack, "S", hashes);
          } catch (const Exception& e) {
            merged += e.Message() + ";";
            break;
          }
          if (!cache.Merge(host_path, "S", source, hashes)) merged += "let go;";
        }
        store.SaveAll();
        merged += sys.files[host_path];
      }
      return std::pair(held, merged);
    };
    const auto [held, straight] = run(true);
    const auto [list_held, from_list] = run(false);
    if (held) {
      ++straight_held;
      ASSERT_TRUE(list_held) << host;
      ASSERT_EQ(straight, from_list) << host;
    } else {
      left += list_held;
    }
  }
}

template <typename Updater>
void ExpectHeldStraightAsFromTheList() {
  int straight_held = 0, left = 0;
  ExpectHeldStraightAsFromTheList<Updater, FakePlatform>(false, straight_held, left);
  ExpectHeldStraightAsFromTheList<Updater, FakePlatform>(true, straight_held, left);
  ExpectHeldStraightAsFromTheList<Updater, SystemCollationPlatform>(false, straight_held, left);
  ExpectHeldStraightAsFromTheList<Updater, SystemCollationPlatform>(true, straight_held, left);
  // Sections were held straight from their lines; and key lines (whose
  // reader makes one entry of repeated or alike names) were also left to
  // the list, which then held them.
  EXPECT_GT(straight_held, 200);
  if (std::is_same_v<Updater, TBackGroundDatUpdater>) {
    EXPECT_GT(left, 20);
  }
}

TEST(SectionCacheTest, KeyLinesHeldStraightAsFromTheList) {
  ExpectHeldStraightAsFromTheList<TBackGroundDatUpdater>();
}

TEST(SectionCacheTest, NameDirListsHeldStraightAsFromTheList) {
  ExpectHeldStraightAsFromTheList<TTemplateDatUpdater>();
}

// The background writer rewrites a section whose keys are each named by one
// entry in one walk over its lines: every folder merged through the text
// that way must give the catalogue that rewriting key by key gives.
class KeyByKeyBackground : public TBackGroundDatUpdater {
 public:
  KeyByKeyBackground(CatalogueStore& store, const std::string& src, const std::string& dst)
      : TBackGroundDatUpdater(store, src, dst) {
    one_walk_ = false;
  }
};

template <class Updater>
std::string MergeBackgrounds(FakePlatform& sys) {
  std::vector<std::string> packs;
  for (const auto& [path, bytes] : sys.files)
    if (path.rfind(kRoot, 0) == 0 && path.size() > 12 &&
        path.compare(path.size() - 12, 12, "BackGrnd.dat") == 0)
      packs.push_back(path);
  CatalogueStore store(sys);
  std::string failure;
  try {
    for (const std::string& pack : packs) Updater(store, pack, kBackground).Update();
  } catch (const Exception& e) {
    failure = e.Message();
  }
  store.SaveAll();
  return failure + "\n" + sys.files[kBackground];
}

template <typename Sys>
void ExpectOneWalkAsKeyByKey(bool nasty) {
  for (int round = 0; round < 300; ++round) {
    Sys walk, by_key;
    BuildHost(walk, 5000 + round, nasty);
    BuildHost(by_key, 5000 + round, nasty);
    const std::string inputs = by_key.files[kBackground];
    ASSERT_EQ(MergeBackgrounds<TBackGroundDatUpdater>(walk),
              MergeBackgrounds<KeyByKeyBackground>(by_key))
        << "round " << round << "\n"
        << inputs;
  }
}

TEST(SectionCacheTest, BackgroundSectionsRewrittenInOneWalkAsKeyByKey) {
  ExpectOneWalkAsKeyByKey<FakePlatform>(false);
  ExpectOneWalkAsKeyByKey<FakePlatform>(true);
  ExpectOneWalkAsKeyByKey<SystemCollationPlatform>(false);
  ExpectOneWalkAsKeyByKey<SystemCollationPlatform>(true);
}

}  // namespace
}  // namespace extmerge
