// Several content folders' catalogues merged into one host catalogue, as
// template and as background catalogue, twice: once holding the merged
// sections in memory between folders, once through the catalogue text after
// every folder. Both must end with the same bytes and the same failure.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "SectionCache.h"
#include "UDatUpdater.h"
#include "support/FakePlatform.h"

using namespace extmerge;

namespace {

const std::string kDst = "C:\\Host\\Cat.dat";

struct Outcome {
  std::string failure;
  std::string bytes;
};

template <class Updater>
Outcome MergeAll(std::string_view host, const std::vector<std::string_view>& packs, bool hold) {
  test::FakePlatform sys;
  sys.AddDir("C:\\Host");
  sys.AddDir("C:\\Pack");
  sys.AddFile(kDst, std::string(host));
  std::vector<std::string> paths;
  for (size_t i = 0; i < packs.size(); ++i) {
    paths.push_back("C:\\Pack\\Cat" + std::to_string(i) + ".dat");
    sys.AddFile(paths.back(), std::string(packs[i]));
  }
  Outcome out;
  CatalogueStore store(sys);
  SectionCache cache(store);
  try {
    for (const std::string& path : paths) {
      Updater updater(store, path, kDst);
      updater.HoldSectionsIn(hold ? &cache : nullptr);
      updater.Update();
    }
  } catch (const Exception& e) {
    out.failure = e.Message();
  }
  try {
    store.SaveAll();
  } catch (const Exception& e) {
    if (out.failure.empty()) out.failure = e.Message();
  }
  out.bytes = sys.files[kDst];
  return out;
}

template <class Updater>
void Check(std::string_view host, const std::vector<std::string_view>& packs) {
  const Outcome direct = MergeAll<Updater>(host, packs, false);
  const Outcome held = MergeAll<Updater>(host, packs, true);
  if (held.bytes != direct.bytes || held.failure != direct.failure) {
    fuzz::Dump("through the text", direct.bytes);
    fuzz::Dump("held", held.bytes);
    fuzz::Dump("failure through the text", direct.failure);
    fuzz::Dump("failure held", held.failure);
  }
  fuzz::Check(held.bytes == direct.bytes && held.failure == direct.failure,
              "holding sections gives what merging through the text gives");
}

}  // namespace

// Input: the host catalogue, then each pack's catalogue, separated by
// "\n#\n" lines.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view host = fuzz::TakePart(rest, "\n#\n");
  std::vector<std::string_view> packs;
  while (!rest.empty() && packs.size() < 8) packs.push_back(fuzz::TakePart(rest, "\n#\n"));
  Check<TTemplateDatUpdater>(host, packs);
  Check<TBackGroundDatUpdater>(host, packs);
  return 0;
}
