#include "UDatUpdater.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "HashIndex.h"
#include "Resources.h"
#include "Splittok.h"

namespace extmerge {

bool HasMarker(std::string_view entry, std::string_view marker) {
  if (marker.empty() || marker.size() > entry.size()) return false;
  // Only at character starts: the marker's bytes may also appear straddling
  // two double-byte characters, which is not the marker. The bytes are
  // searched for first (most entries hold them nowhere). A place is a
  // character start exactly when the bytes right before it that could lead
  // a pair are even in number: the byte before them (if any) ends a
  // character, and from there they pair up (each has a byte after it).
  size_t found = entry.find(marker);
  if (found == std::string_view::npos) return false;
  const CodePageInfo& cp = AnsiCodePage();
  while (found != std::string_view::npos) {
    size_t run = found;
    while (run > 0 && cp.IsLead(static_cast<unsigned char>(entry[run - 1]))) --run;
    if ((found - run) % 2 == 0) return true;
    found = entry.find(marker, found + 1);
  }
  return false;
}

void AssignSplit(TStringList& list, const std::string& text) {
  std::unique_ptr<TStringList> tokens = SplitString(text, ",", list.Collator());
  list.Clear();
  list.AddAll(std::move(*tokens));
}

std::string JoinList(const TStringList& list) {
  return JoinList(static_cast<size_t>(list.Count()),
                  [&](size_t i) { return list.Get(static_cast<int>(i)); });
}

void RaiseListsWouldNotReadBack(TIniFile& ini) {
  throw Exception(
      FormatWithString(ini.Sys().LoadResString(IDS_LISTS_WOULD_NOT_READ_BACK), ini.FileName()));
}

namespace {
// A missing catalogue is skipped. A directory in its place is never what a
// host or a pack means, and skipping it would hide a broken installation:
// it cannot be read as a catalogue, and the user is told so.
bool IsExistingFile(Platform& sys, const std::string& path) {
  std::optional<uint32_t> attrs = sys.FileAttributesOf(path);
  if (attrs && (*attrs & kAttrDirectory)) {
    throw Exception(FormatWithString(sys.LoadResString(IDS_CANNOT_READ), path));
  }
  return attrs.has_value();
}
}  // namespace

TDatUpdater::TDatUpdater(CatalogueStore& store, const std::string& src_path,
                         const std::string& dst_path)
    : store_(&store) {
  if (IsExistingFile(store.Sys(), src_path)) FSrcIni = std::make_unique<TIniFile>(store, src_path);
  if (IsExistingFile(store.Sys(), dst_path))
    FDstIni = std::make_unique<TIniFile>(store, dst_path, IniAccess::kUpdate);
}

TDatUpdater::~TDatUpdater() = default;

void TDatUpdater::Update() {
  if (!FSrcIni || !FDstIni) return;
  // A source that is itself a held host catalogue is read as it now stands.
  if (cache_) cache_->WriteHeld(FSrcIni->FileName());
  TStringList sections(Store().Sys().UserCollation());
  FSrcIni->ReadSections(sections);
  for (const std::string& section : sections.Texts()) MergeSection(section);
  // Merged: a content folder's catalogue is not needed again this run.
  Store().Close(FSrcIni->FileName());
}

void TDatUpdater::CollectNewEntries(TStringList& list, const std::string& section) {
  TStringList dst(list.Collator());
  CollectNewEntries(list, dst, section);
}

void TDatUpdater::CollectNewEntries(TStringList& list, TStringList& dst, const std::string& section,
                                    std::vector<bool>* marked, EntryNameHashes* dst_hashes,
                                    EntryNameHashes* list_hashes) {
  // Only the folded names' hashes are asked for: the keyed ones go at once
  // (a large section's would cost its merge's peak as much again).
  const std::string marker =
      marked != nullptr ? Store().Sys().LoadResString(IDS_MARKER) : std::string();
  if (dst_hashes) {
    // The reader computes every key of the destination anyway: it keeps the
    // marked entries' (sorted next) and tells the others' hashes (looked up
    // below), so that they need not be computed again.
    if (marked)
      dst_hashes->keep_key_if = [&](std::string_view text) { return HasMarker(text, marker); };
    ReadEntriesHashed(dst, *FDstIni, section, *dst_hashes);
    dst_hashes->keep_key_if = nullptr;
    std::vector<uint64_t>().swap(dst_hashes->keyed);
  } else {
    ReadEntries(dst, *FDstIni, section);
  }
  if (list_hashes) {
    ReadEntriesHashed(list, *FSrcIni, section, *list_hashes);
    std::vector<uint64_t>().swap(list_hashes->keyed);
  } else {
    ReadEntries(list, *FSrcIni, section);
  }
  const bool read_keyed =
      dst_hashes != nullptr && dst_hashes->key_kept.size() == static_cast<size_t>(dst.Count());
  if (marked && read_keyed) {
    *marked = std::move(dst_hashes->key_kept);
  } else if (marked) {
    marked->assign(static_cast<size_t>(dst.Count()), false);
    for (int i = 0; i < dst.Count(); ++i)
      (*marked)[static_cast<size_t>(i)] = HasMarker(dst.Get(i), marker);
  }
  // Whether an entry goes depends only on the destination, never on the
  // other source entries, so one compaction removes exactly what deleting
  // them one by one from the end would.
  // The lookup goes from the destination's entries into the source's, so
  // that only the source's keys are kept (and the marked ones' of the
  // destination, asked for).
  std::vector<bool> keep =
      list.FoundIn(dst, marked, read_keyed ? &dst_hashes->entry_keyed : nullptr);
  if (dst_hashes) {
    std::vector<uint64_t>().swap(dst_hashes->entry_keyed);
    std::vector<bool>().swap(dst_hashes->key_kept);
  }
  keep.flip();
  list.Compact(keep);
  if (list_hashes && list_hashes->folded.size() == keep.size()) {
    size_t out = 0;
    for (size_t i = 0; i < keep.size(); ++i)
      if (keep[i]) list_hashes->folded[out++] = list_hashes->folded[i];
    list_hashes->folded.resize(out);
  } else if (list_hashes) {
    *list_hashes = EntryNameHashes();
  }
}

bool TDatUpdater::NamesFoldedApart(const EntryNameHashes& dst, const EntryNameHashes& added) {
  // Both told apart the same way (by folded names, or both by keys).
  if (!dst.folded_apart || !added.folded_apart || dst.folded_by_keys != added.folded_by_keys)
    return false;
  // The destination's many names looked up among the few new ones.
  return NoneIn(dst.folded, added.folded);
}

void TDatUpdater::MergeSection(const std::string& section) {
  const Collation& collation = Store().Sys().UserCollation();
  if (cache_) {
    const std::string& path = FDstIni->FileName();
    bool held = cache_->Holds(path, section);
    if (!held && !cache_->Refuses(path, section)) {
      // A section as the file has it is taken straight from its lines when
      // it can be; otherwise it is read first, as below.
      // A section with a name on two lines is merged through the text
      // first (which leaves the name one line): reading it into a list
      // only to find that it cannot be held cost as much as that merge.
      bool names_repeat = false;
      held = Layout() == EntryLayout::kKeyLines
                 ? cache_->HoldKeyLinesAsRead(path, section, *FDstIni, collation, &names_repeat)
                 : cache_->HoldNameDirListsAsRead(path, section, *FDstIni, collation);
      if (!held && !names_repeat) {
        // The destination is read first, then the source, as below.
        TStringList dst(collation);
        EntryNameHashes name_hashes;
        ReadEntriesHashed(dst, *FDstIni, section, name_hashes);
        held = cache_->HoldAsRead(path, section, Layout(), *FDstIni, dst, name_hashes);
      }
    }
    if (held) {
      TStringList source(collation);
      EntryNameHashes source_hashes;
      // Every source entry is looked up by its key: the reader computes
      // each with its name's.
      source_hashes.keep_key_if = [](std::string_view) { return true; };
      source_hashes.names_by_keys = cache_->NamesByKeys(path, section);
      ReadEntriesHashed(source, *FSrcIni, section, source_hashes);
      if (cache_->Merge(path, section, source, source_hashes)) return;
    }
  }
  // A is filled unsorted: the background reader replaces entries in place.
  TStringList added(collation);
  // Reading the destination again would give the same entries: nothing has
  // changed it since. The list read for the comparison is reused, with the
  // keys it has computed.
  TStringList kept(collation);
  // The merged list is built in the destination's room, which is made for
  // the source's entries as well: grown later, the whole section would be
  // moved into new memory once more.
  kept.Reserve(EntryCountHint(*FDstIni, section) + EntryCountHint(*FSrcIni, section));
  std::vector<bool> keep;  // the destination's marked entries, then those that stay
  // Key lines: the readers' name hashes tell whether the merged names are
  // all apart, which spares the writer looking every name up.
  EntryNameHashes dst_hashes, added_hashes;
  const bool key_lines = Layout() == EntryLayout::kKeyLines;
  // Only whether names are apart is asked of the hashes here: the keys may
  // tell it.
  dst_hashes.names_by_keys = added_hashes.names_by_keys = true;
  CollectNewEntries(added, kept, section, &keep, key_lines ? &dst_hashes : nullptr,
                    key_lines ? &added_hashes : nullptr);
  const bool names_apart = key_lines &&
                           dst_hashes.folded.size() == static_cast<size_t>(kept.Count()) &&
                           added_hashes.folded.size() == static_cast<size_t>(added.Count()) &&
                           NamesFoldedApart(dst_hashes, added_hashes);
  dst_hashes = EntryNameHashes();
  added_hashes = EntryNameHashes();
  keep.flip();
  // The destination's lookup table served CollectNewEntries only.
  kept.ReleaseTables();

  // The destination's marked entries, taken from the end of the section
  // towards its start, join the sorted block; of equal ones the first taken
  // (the one nearest the end) wins. AddAll gives the result of adding them
  // one by one without a vector insertion per entry.
  // Without a cache to take the section over, the entries that stay in
  // place are never compared again: their keys go first.
  // Their room serves what comes; it is not handed back to the system: the
  // keys lie together in a few stores, and the pages would only be asked
  // for again at once.
  if (!cache_) kept.ReleaseKeys(keep);
  // The merged list is at most the two together (room made for them
  // already, unless the counts were guessed short).
  kept.Reserve(static_cast<size_t>(kept.Count()) + static_cast<size_t>(added.Count()));
  added.SortAndIgnoreDuplicates();

  // Entries change lists by moving: the destination's section may be the
  // largest thing in memory, and a copy of it per list would multiply that.
  TStringList marked(collation);
  marked.Reserve(static_cast<size_t>(std::count(keep.begin(), keep.end(), false)));
  marked.TakeFromEnd(kept, keep);
  kept.Compact(keep);
  const int in_place = kept.Count();
  // The block (the new entries with the marked ones added as AddAll adds
  // them) goes straight into the room reserved after the kept entries.
  kept.AppendMerged(std::move(added), std::move(marked));
  // Without a cache to take the section over, nothing compares these
  // entries again: their keys go before the section is written.
  if (!cache_) kept.ReleaseKeys();
  // The merged entries are some of the destination's and some of the new
  // ones, no more: names apart before are apart still.
  WriteEntries(kept, *FDstIni, section, static_cast<size_t>(in_place), names_apart);
  if (cache_) cache_->Hold(FDstIni->FileName(), section, Layout(), *FDstIni, kept, in_place);
}

void TTemplateDatUpdater::ReadEntries(TStringList& list, TIniFile& ini,
                                      const std::string& section) {
  // The two lists split in place, in the catalogue's own text (nothing
  // writes to it before the entries are built): each entry is built once,
  // from views.
  const std::string_view name_text = ini.ReadStringView(section, "Name");
  const std::string_view dir_text = ini.ReadStringView(section, "Dir");
  const std::vector<std::string_view> names = SplitTokenViews(name_text, ",", false);
  const std::vector<std::string_view> dirs = SplitTokenViews(dir_text, ",", false);
  list.Reserve(static_cast<size_t>(list.Count()) + names.size());
  std::string entry;  // joined here, then copied by the list
  for (size_t i = 0; i < names.size(); ++i) {
    // A missing directory fails here with the index of the first one absent.
    if (i >= dirs.size()) TStringList::RaiseIndexError(static_cast<int>(i));
    entry.assign(names[i]).append("=").append(dirs[i]);
    // The split position keeps a name that itself holds "=" whole.
    list.Add(entry, static_cast<int>(names[i].size()));
  }
}

size_t TTemplateDatUpdater::EntryCountHint(TIniFile& ini, const std::string& section) {
  const std::string_view names = ini.ReadStringView(section, "Name");
  return names.empty() ? 0 : CountByte(names, ',') + 1;
}

void TTemplateDatUpdater::WriteEntries(TStringList& list, TIniFile& ini, const std::string& section,
                                       size_t /*block*/, bool /*names_apart*/) {
  // Every entry keeps its own name and its own directory, also when another
  // name differs from it only in case or when the name holds "=".
  // The merged list's texts lie all over memory: each starts loading some
  // entries before its turn.
  const size_t n = static_cast<size_t>(list.Count());
  constexpr size_t kAhead = 8;
  WriteNameDirLists(ini, section, n, [&](size_t i) {
    if (i + kAhead < n) PrefetchAt(list.Get(static_cast<int>(i + kAhead)).data());
    return std::pair(list.NameOf(static_cast<int>(i)), list.ValueOf(static_cast<int>(i)));
  });
}

void TBackGroundDatUpdater::ReadEntries(TStringList& list, TIniFile& ini,
                                        const std::string& section) {
  ini.ReadSectionValues(section, list);
}

void TBackGroundDatUpdater::ReadEntriesHashed(TStringList& list, TIniFile& ini,
                                              const std::string& section, EntryNameHashes& hashes) {
  ini.ReadSectionValues(section, list, &hashes);
}

void TBackGroundDatUpdater::WriteEntries(TStringList& list, TIniFile& ini,
                                         const std::string& section, size_t block,
                                         bool names_apart) {
  // The key is the text before the first "=" (none: the empty name); its
  // value is the one found for that name in the list: the first entry whose
  // name the catalogue takes for the same key. Names are matched as the
  // catalogue matches keys, not as entries compare: two names that compare
  // equal but that the catalogue keeps apart (Roman numerals of either case,
  // a kanji in its two code page forms) are two lines, and each keeps its
  // own value. Names that are one key share one line, with the first value.
  const IniNameFold fold(AnsiCodePage());
  const size_t n = static_cast<size_t>(list.Count());
  auto first_of_every_name = [&] {
    return list.FirstOfEveryName(
        [&](std::string_view name, std::string& key) { fold.Into(ini::Trim(name), key); });
  };
  std::vector<int> found;
  bool distinct = names_apart;
  if (!distinct) {
    found = first_of_every_name();
    distinct = true;
    for (size_t i = 0; i < n && distinct; ++i)
      distinct = found[i] < 0 || static_cast<size_t>(found[i]) == i;
  }
  if (distinct && one_walk_) {
    // Every key is named by one entry, its value that entry's own: the
    // section is rewritten in one walk over its lines, which gives what
    // rewriting each key in turn gives (IniDocument::RewriteDistinctKeys
    // sees for itself a key with more than one line), without a lookup of
    // every key.
    // The keys are handed over one at a time: a list of them would cost a
    // large section's writing more memory than its lines.
    // Each is asked for in turn, and the entries' texts lie all over memory
    // (the block is in sorted order): each text starts loading some entries
    // before its turn, else every one is a wait for memory.
    constexpr size_t kAhead = 8;
    auto load_ahead = [&](size_t i) {
      if (i + kAhead < n) PrefetchAt(list.Get(static_cast<int>(i + kAhead)).data());
    };
    ini.RewriteDistinctKeys(
        section, n,
        [&](size_t i) {
          load_ahead(i);
          // A nameless key is never written.
          return list.NameOf(static_cast<int>(i));
        },
        [&](size_t i, std::string& room) {
          load_ahead(i);
          return ini::AsWritten(list.ValueOf(static_cast<int>(i)), room);
        });
    return;
  }
  if (found.empty()) found = first_of_every_name();
  const std::vector<int> order = KeyLineOrder(found, block);
  WriteKeyLines(ini, section, order.size(), [&](size_t k) {
    const int i = order[k];
    std::string_view text = list.Get(i);
    const size_t eq = text.find('=');
    return std::pair(eq == std::string_view::npos ? std::string_view() : text.substr(0, eq),
                     list.ValueOfNameFound(i, found[static_cast<size_t>(i)]));
  });
}

std::vector<int> KeyLineOrder(const std::vector<int>& found, size_t block) {
  // A key's line goes where the last write of it puts it. The entries of
  // one key sit next to each other in the sorted block, unless their names
  // compare alike but are two spellings of the key that sort apart only
  // past the "=" (full- and half-width kana, characters the comparison
  // ignores) and an entry of another key sorts between them: written in
  // list order, the line would land at the later entry, out of the block's
  // order, and the next run would move it back. So within the block the
  // entries of a key are written one after the other, where the first of
  // them stands; entries of one key that stand side by side are written as
  // before, and the entries in place are not moved.
  const size_t n = found.size();
  std::vector<int> order;
  order.reserve(n);
  for (size_t i = 0; i < block && i < n; ++i) order.push_back(static_cast<int>(i));
  // For each key (known by its first entry), the chain of its block
  // entries: first[] by the key's first entry, next[] by block entry.
  constexpr int kNone = -1;
  std::vector<int> first(n, kNone), last(n, kNone), next(n, kNone);
  for (size_t i = block; i < n; ++i) {
    if (found[i] < 0) continue;  // no name and no entry of the empty name
    const size_t f = static_cast<size_t>(found[i]);
    if (first[f] == kNone)
      first[f] = static_cast<int>(i);
    else
      next[static_cast<size_t>(last[f])] = static_cast<int>(i);
    last[f] = static_cast<int>(i);
  }
  for (size_t i = block; i < n; ++i) {
    if (found[i] < 0) {
      order.push_back(static_cast<int>(i));
    } else if (first[static_cast<size_t>(found[i])] == static_cast<int>(i)) {
      for (int j = static_cast<int>(i); j != kNone; j = next[static_cast<size_t>(j)])
        order.push_back(j);
    }
  }
  return order;
}

}  // namespace extmerge
