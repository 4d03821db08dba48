// The catalogue updaters: merge one content folder's catalogue into the
// host's, section by section.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "SectionCache.h"
#include "Splittok.h"
#include "StringList.h"
#include "catalogue/IniDocument.h"
#include "catalogue/IniFile.h"

namespace extmerge {

// Does the entry's text hold the marker at a character boundary?
bool HasMarker(std::string_view entry, std::string_view marker);

// list := the tokens of SplitString(text, ",").
void AssignSplit(TStringList& list, const std::string& text);
// The texts text_at(0), ..., text_at(count - 1) joined with ",": the empty
// text for none, the first text alone for one.
template <typename TextAt>
std::string JoinList(size_t count, TextAt text_at) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) out += ',';
    out += text_at(i);
  }
  return out;
}
// The list's strings joined with ",".
std::string JoinList(const TStringList& list);
// The pairs' first texts joined as JoinList joins them, and their second
// texts likewise, in one walk: each pair is asked for once, not once per
// list (a large section's entries lie all over memory).
template <typename PairAt>
void JoinPairs(size_t count, PairAt pair_at, std::string& firsts, std::string& seconds) {
  firsts.clear();
  seconds.clear();
  for (size_t i = 0; i < count; ++i) {
    const auto& [first, second] = pair_at(i);
    if (i != 0) {
      firsts += ',';
      seconds += ',';
    }
    firsts += first;
    seconds += second;
  }
}

// Whether SplitString(joined, ",") gives back exactly the `count` texts
// text_at(i) that were joined. It does not when a text is empty or holds a
// comma outside quotes, or when quotes pair across texts: a name with an odd
// number of quotes, followed by another name with any, swallows the comma
// between them, and the two lists then pair the wrong names and directories.
template <typename TextAt>
bool SplitsBackInto(std::string_view joined, size_t count, TextAt text_at) {
  if (joined.find('"') == std::string_view::npos) {
    // Every comma splits: the texts come back when only the joining commas
    // are there and none of them stands next to another or at an end (an
    // empty text). Told from the joined text alone: a held section's lists
    // are long, and asking for each text again would cost more than this.
    if (count == 0) return joined.empty();
    size_t commas = 0;
    size_t last = std::string_view::npos;  // the comma before, if any
    for (size_t at = joined.find(','); at != std::string_view::npos;
         last = at, at = joined.find(',', at + 1)) {
      if (at == 0 || (last != std::string_view::npos && at == last + 1)) return false;
      ++commas;
    }
    return !joined.empty() && joined.back() != ',' && commas == count - 1;
  }
  const std::vector<std::string_view> tokens = SplitTokenViews(joined, ",", false);
  if (tokens.size() != count) return false;
  for (size_t i = 0; i < count; ++i)
    if (tokens[i] != std::string_view(text_at(i))) return false;
  return true;
}

// The failure for lists that would not read back as written ("%s に書き込め
// ません" with the reason), raised before either list is written.
[[noreturn]] void RaiseListsWouldNotReadBack(TIniFile& ini);

// How the updaters write a section's entries (also a held section's, see
// SectionCache). entry_at(i), for i below count, gives the i-th entry's name
// and value (any pair convertible to string views). Every value is written
// so that it reads back as it is (ini::AsWritten): a later read of the
// section gives the same entries, however often the section is rewritten.
//
// "Name" and "Dir": the names and the directories joined with ",", both keys
// always written. Lists that would read back as other entries (see
// SplitsBackInto) are not written: that would mix up the host's own
// templates. The run ends with the failure instead, the section as it was.
template <typename EntryAt>
void WriteNameDirLists(TIniFile& ini, const std::string& section, size_t count, EntryAt entry_at) {
  const auto name_at = [&](size_t i) { return std::string_view(entry_at(i).first); };
  const auto dir_at = [&](size_t i) { return std::string_view(entry_at(i).second); };
  std::string names, dirs;
  JoinPairs(count, entry_at, names, dirs);
  if (!SplitsBackInto(names, count, name_at) || !SplitsBackInto(dirs, count, dir_at))
    RaiseListsWouldNotReadBack(ini);
  std::string room;
  ini.WriteString(section, "Name", ini::AsWritten(names, room));
  ini.WriteString(section, "Dir", ini::AsWritten(dirs, room));
}

// One key line per entry, each key deleted before it is written, so that the
// entries' keys end up at the end of the section in this order, after the
// keys not written.
template <typename EntryAt>
void WriteKeyLines(TIniFile& ini, const std::string& section, size_t count, EntryAt entry_at) {
  std::string room;
  for (size_t i = 0; i < count; ++i) {
    const auto& [name, value] = entry_at(i);
    ini.RewriteKey(section, name, ini::AsWritten(value, room));
  }
}

// The order in which the background writer writes a merged list's key
// lines: the entries before `block` as they are, then the block's, each
// key's entries one after the other where its first one stands. found[i]
// is the first entry of entry i's key (TStringList::FirstOfEveryName), or
// -1 for an entry without a name.
std::vector<int> KeyLineOrder(const std::vector<int>& found, size_t block);

class TDatUpdater {
 public:
  TDatUpdater(CatalogueStore& store, const std::string& src_path, const std::string& dst_path);
  virtual ~TDatUpdater();

  void Update();

  // Lets the host sections stay merged in memory between content folders
  // (see SectionCache); without one every merge goes through the document.
  void HoldSectionsIn(SectionCache* cache) { cache_ = cache; }

 protected:
  virtual void ReadEntries(TStringList& list, TIniFile& ini, const std::string& section) = 0;
  // ReadEntries for the section cache, with the hashes of the entries' names
  // where the reader has them at hand (left empty where not).
  virtual void ReadEntriesHashed(TStringList& list, TIniFile& ini, const std::string& section,
                                 EntryNameHashes& /*hashes*/) {
    ReadEntries(list, ini, section);
  }
  // `block`: where the sorted block starts in the list (the entries before
  // it stay in place); the list's count when there is none. `names_apart`:
  // no two of the list's names fold alike, known beforehand (then each key
  // is named by one entry, without looking).
  virtual void WriteEntries(TStringList& list, TIniFile& ini, const std::string& section,
                            size_t block, bool names_apart) = 0;
  // How WriteEntries lays the entries out (a held section is written the
  // same way after this updater is gone).
  virtual EntryLayout Layout() const = 0;
  // About how many entries reading the section gives (room is made for
  // them beforehand; a wrong guess costs only room).
  virtual size_t EntryCountHint(TIniFile& /*ini*/, const std::string& /*section*/) { return 0; }

  void MergeSection(const std::string& section);
  void CollectNewEntries(TStringList& list, const std::string& section);
  // The same, leaving the destination's entries as read in dst. With
  // `marked`: which of dst's entries carry the marker goes there, and those
  // keep the keys the lookup computes for them (they are sorted next).
  // With `dst_hashes` and `list_hashes`: both are read with their folded
  // names' hashes (ReadEntriesHashed; the keyed ones are let go), list's
  // compacted along with list.
  void CollectNewEntries(TStringList& list, TStringList& dst, const std::string& section,
                         std::vector<bool>* marked = nullptr, EntryNameHashes* dst_hashes = nullptr,
                         EntryNameHashes* list_hashes = nullptr);
  // Is no name of `added` (the source entries left after CollectNewEntries,
  // their hashes compacted alike) folded alike with another of them or with
  // any of the destination's names as read? Only where both readers tell
  // their names apart, and told by the folded names' hashes (two alike
  // names have the same hash; a false "no" only costs the full check).
  static bool NamesFoldedApart(const EntryNameHashes& dst, const EntryNameHashes& added);

  CatalogueStore& Store() { return *store_; }

  std::unique_ptr<TIniFile> FSrcIni;
  std::unique_ptr<TIniFile> FDstIni;

 private:
  CatalogueStore* store_;
  SectionCache* cache_ = nullptr;
};

class TTemplateDatUpdater : public TDatUpdater {
 public:
  using TDatUpdater::TDatUpdater;

 protected:
  void ReadEntries(TStringList& list, TIniFile& ini, const std::string& section) override;
  void WriteEntries(TStringList& list, TIniFile& ini, const std::string& section, size_t block,
                    bool names_apart) override;
  EntryLayout Layout() const override { return EntryLayout::kNameDirLists; }
  size_t EntryCountHint(TIniFile& ini, const std::string& section) override;
};

class TBackGroundDatUpdater : public TDatUpdater {
 public:
  using TDatUpdater::TDatUpdater;

 protected:
  void ReadEntries(TStringList& list, TIniFile& ini, const std::string& section) override;
  void ReadEntriesHashed(TStringList& list, TIniFile& ini, const std::string& section,
                         EntryNameHashes& hashes) override;
  void WriteEntries(TStringList& list, TIniFile& ini, const std::string& section, size_t block,
                    bool names_apart) override;
  EntryLayout Layout() const override { return EntryLayout::kKeyLines; }
  size_t EntryCountHint(TIniFile& ini, const std::string& section) override {
    return ini.KeyLineCount(section);
  }

  // Whether a section whose keys are each named by one entry is rewritten
  // in one walk over its lines; off, every key is rewritten in turn (the
  // tests compare the two ways).
  bool one_walk_ = true;
};

}  // namespace extmerge
