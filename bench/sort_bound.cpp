// The sorting a workload's merge cannot do without, timed alone.
//
//   extmerge_sort_bound <workload root>
//
// Every host section the content folders touch ends with one sorted block:
// the host's marked entries and the new entries of the folders, ordered by
// the user-locale comparison. This program builds each such block from the
// workload's pristine host catalogues and its content folders, decodes and
// case-folds every entry beforehand (not timed), and then times only the
// sorting of every block with bare ICU comparisons of the folded texts: the
// comparison the tool itself makes, without lists, keys, parsing or I/O.
// It prints the best of five runs in milliseconds, then the same sorting
// with the tool's own comparison of keys (the posix collation with its
// table of character weights, built beforehand; its building is printed
// apart), and last the sort the tool really makes (StableKeyOrder: by a few
// characters' weights at a time, as numbers).
//
// The runner reports it beside the tool and the I/O floor: a comparison
// sort of the same entries with the same comparison is what a merge that
// orders them by comparing pairs has to pay, whatever else it saves. (ICU's
// sort keys are no way round it: computing one costs about as much as a
// dozen comparisons. The weight table's ranks are: they are what the tool's
// own sort orders by.)
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KeySort.h"
#include "platform/posix/IcuCollation.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sections of a catalogue as entry texts: for the template layout, the
// pairs name "=" directory of the Name and Dir lists; for key lines, each
// key "=" value line. The generated workloads use neither quotes nor blanks.
std::map<std::string, std::vector<std::string>> Entries(const std::string& text, bool lists) {
  std::map<std::string, std::vector<std::string>> out;
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> pairs;
  std::string section;
  std::istringstream in(text);
  std::string line;
  auto split = [](const std::string& value) {
    std::vector<std::string> items;
    std::string item;
    std::istringstream s(value);
    while (std::getline(s, item, ','))
      if (!item.empty()) items.push_back(item);
    return items;
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (!lists) {
      if (eq + 1 < line.size()) out[section].push_back(line);
    } else if (line.compare(0, eq, "Name") == 0) {
      pairs[section].first = split(line.substr(eq + 1));
    } else if (line.compare(0, eq, "Dir") == 0) {
      pairs[section].second = split(line.substr(eq + 1));
    }
  }
  for (auto& [name, p] : pairs)
    for (size_t i = 0; i < p.first.size() && i < p.second.size(); ++i)
      out[name].push_back(p.first[i] + "=" + p.second[i]);
  return out;
}

// The best of five runs, in milliseconds, of stable-sorting a fresh copy of
// every block.
template <typename Blocks, typename Less>
double BestSortMs(const Blocks& blocks, Less less) {
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    Blocks work = blocks;
    const auto start = std::chrono::steady_clock::now();
    for (auto& b : work) std::stable_sort(b.begin(), b.end(), less);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <workload root>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cp932 = ucnv_open("ibm-943_P15A-2003", &err);
  UCollator* collator = ucol_open("ja", &err);
  if (U_FAILURE(err)) {
    std::fprintf(stderr, "ICU: %s\n", u_errorName(err));
    return 1;
  }
  ucol_setStrength(collator, UCOL_TERTIARY);
  auto fold = [&](const std::string& text) {
    std::u16string decoded(text.size() + 1, u'\0');
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(cp932, reinterpret_cast<UChar*>(decoded.data()),
                              static_cast<int32_t>(decoded.size()), text.data(),
                              static_cast<int32_t>(text.size()), &e);
    decoded.resize(static_cast<size_t>(n));
    std::u16string folded(decoded.size() * 3 + 1, u'\0');
    e = U_ZERO_ERROR;
    n = u_strFoldCase(reinterpret_cast<UChar*>(folded.data()), static_cast<int32_t>(folded.size()),
                      reinterpret_cast<const UChar*>(decoded.data()),
                      static_cast<int32_t>(decoded.size()), U_FOLD_CASE_DEFAULT, &e);
    folded.resize(static_cast<size_t>(n));
    return folded;
  };
  // The marker text in code page 932.
  const std::string marker = "\x92\xC7\x89\xC1\x91\x66\x8D\xDE";

  std::vector<std::vector<std::u16string>> blocks;
  size_t entries = 0;
  for (const auto& [file, lists] : {std::pair<std::string, bool>{"Template.dat", true},
                                    std::pair<std::string, bool>{"BackGrnd.dat", false}}) {
    const auto host = Entries(ReadFile(root / "pristine" / file), lists);
    std::map<std::string, std::set<std::u16string>> present;
    std::map<std::string, std::vector<std::u16string>> block;
    for (const auto& [section, texts] : host)
      for (const std::string& t : texts) {
        std::u16string f = fold(t);
        if (t.find(marker) != std::string::npos) block[section].push_back(f);
        present[section].insert(std::move(f));
      }
    std::vector<fs::path> folders;
    for (const auto& d : fs::directory_iterator(root / "host" / "Data" / "ExtContents"))
      folders.push_back(d.path());
    std::sort(folders.begin(), folders.end());
    std::set<std::string> touched;
    for (const fs::path& folder : folders) {
      if (!fs::exists(folder / file)) continue;
      for (const auto& [section, texts] : Entries(ReadFile(folder / file), lists)) {
        touched.insert(section);
        for (const std::string& t : texts) {
          std::u16string f = fold(t);
          if (present[section].insert(f).second) block[section].push_back(std::move(f));
        }
      }
    }
    for (const std::string& section : touched) {
      entries += block[section].size();
      blocks.push_back(std::move(block[section]));
    }
  }

  auto less = [&](const std::u16string& a, const std::u16string& b) {
    UCollationResult r = ucol_strcoll(
        collator, reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
        reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()));
    return r == UCOL_EQUAL ? a < b : r == UCOL_LESS;
  };
  std::printf("sort_ms=%.3f entries=%zu blocks=%zu\n", BestSortMs(blocks, less), entries,
              blocks.size());

  // The tool's comparison: keys are the folded texts' units as bytes. The
  // tables that keys are made with are built first, apart: the tool builds
  // them for its keys anyway.
  {
    const extmerge::posix::IcuCollation warm("ja", false);
    (void)warm.Key("a");
  }
  const auto start = std::chrono::steady_clock::now();
  const extmerge::posix::IcuCollation tool("ja", true, 0);
  const std::chrono::duration<double, std::milli> build = std::chrono::steady_clock::now() - start;
  std::vector<std::vector<std::string>> keys;
  for (const auto& b : blocks) {
    keys.emplace_back();
    for (const std::u16string& f : b)
      keys.back().emplace_back(reinterpret_cast<const char*>(f.data()), f.size() * 2);
  }
  const double best = BestSortMs(
      keys, [&](const std::string& x, const std::string& y) { return tool.CompareKeys(x, y) < 0; });
  std::printf("table_sort_ms=%.3f table_build_ms=%.3f weight_table=%d\n", best, build.count(),
              tool.HasWeightTable() ? 1 : 0);
  // The tool's own sort: a few characters' weights at a time, as numbers,
  // the keys compared only where those cannot tell.
  double grouped = 1e30;
  for (int run = 0; run < 5; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& b : keys)
      (void)extmerge::StableKeyOrder(tool, std::vector<std::string_view>(b.begin(), b.end()));
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
    grouped = std::min(grouped, took.count());
  }
  std::printf("grouped_sort_ms=%.3f\n", grouped);
  ucol_close(collator);
  ucnv_close(cp932);
  return 0;
}
