// Whole runs with the two host catalogues merged side by side: whatever
// happens, the files on disk and the one message are those of the run that
// merges folder by folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "Resources.h"
#include "main/RunControl.h"
#include "support/FaultPlatform.h"
#include "support/SampleHost.h"
#include "support/SerializedPlatform.h"

namespace extmerge {
namespace {

using test::BuildSampleHost;
using test::FakePlatform;
using test::FaultPlatform;
using test::kSampleBackground;
using test::kSampleRoot;
using test::kSampleTemplate;
using test::SerializedPlatform;

struct Case {
  const char* name;
  std::function<void(FakePlatform&)> change = nullptr;  // applied to the sample host
  std::string busy_lock = "";                           // held by another run
  std::set<std::string> unreplaceable = {};             // renames onto these fail
};

void MakeDirectory(FakePlatform& sys, const std::string& path) {
  sys.files.erase(path);
  sys.attrs[path] = kAttrDirectory;
}

struct Outcome {
  std::map<std::string, std::string> files;
  std::vector<std::string> messages;
  long host_reads = 0;
  long lock_waits = 0;  // the most times one catalogue's lock was asked for
};

Outcome RunOnce(const Case& c, bool parallel) {
  FakePlatform sys;
  BuildSampleHost(sys);
  if (c.change) c.change(sys);
  FaultPlatform faults(sys);
  if (!c.busy_lock.empty()) faults.busy_locks.insert(c.busy_lock);
  SerializedPlatform shared(faults);
  shared.parallel = parallel;
  shared.refused_renames = c.unreplaceable;
  ProgramMain(shared);
  Outcome out;
  out.files = sys.files;
  for (const auto& m : sys.messages) out.messages.push_back(m.text);
  out.host_reads = std::count(sys.calls.begin(), sys.calls.end(), "reg MyHost\\dstDir");
  std::map<std::string, long> asked;
  for (const std::string& e : faults.trace)
    if (e.rfind("lock ", 0) == 0) out.lock_waits = std::max(out.lock_waits, ++asked[e]);
  return out;
}

TEST(ParallelRun, EndsAsTheFolderByFolderRunDoes) {
  const std::string pack1 = kSampleRoot + "\\Pack1", pack2 = kSampleRoot + "\\Pack2";
  const Case cases[] = {
      {"all merge", nullptr, ""},
      {"a pack's background catalogue unreadable",
       [&](FakePlatform& sys) { MakeDirectory(sys, pack2 + "\\BackGrnd.dat"); }, ""},
      {"a pack's template catalogue unreadable",
       [&](FakePlatform& sys) { MakeDirectory(sys, pack1 + "\\Template.dat"); }, ""},
      {"a host catalogue missing", [&](FakePlatform& sys) { sys.files.erase(kSampleBackground); },
       ""},
      {"background catalogue locked by another run", nullptr, kSampleBackground},
      {"template catalogue locked by another run", nullptr, kSampleTemplate},
      // Saved side by side, reported as when saved one after the other.
      {"background catalogue cannot be replaced", nullptr, "", {kSampleBackground}},
      {"template catalogue cannot be replaced", nullptr, "", {kSampleTemplate}},
      {"neither can be replaced", nullptr, "", {kSampleTemplate, kSampleBackground}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome one_by_one = RunOnce(c, false);
    const Outcome side_by_side = RunOnce(c, true);
    EXPECT_EQ(side_by_side.files, one_by_one.files);
    EXPECT_EQ(side_by_side.messages, one_by_one.messages);
    // Merged again one by one after a failure, the run keeps the locks it
    // took and does not wait a second time for one another run holds.
    EXPECT_EQ(side_by_side.lock_waits, 1);
    ASSERT_EQ(one_by_one.messages.size(), 1u);
  }
  // The sides did run: each reads the host directory for every folder.
  const Outcome plain = RunOnce(cases[0], true);
  EXPECT_EQ(plain.host_reads, 1 + 2 * 4);
  EXPECT_EQ(plain.messages, std::vector<std::string>{test::LoadTestResource(IDS_SUCCESS)});
  // A single folder is merged side by side as well, while the host is small.
  auto only_pack1 = [](FakePlatform& sys) {
    for (int f : {0, 2, 3}) {
      const std::string folder = kSampleRoot + "\\Pack" + std::to_string(f);
      auto drop = [&](auto& by_path) {
        for (auto it = by_path.begin(); it != by_path.end();)
          it = it->first.rfind(folder, 0) == 0 ? by_path.erase(it) : std::next(it);
      };
      drop(sys.files);
      drop(sys.attrs);
    }
  };
  for (const Case& c :
       {Case{"one folder", only_pack1},
        Case{"one folder, background cannot be replaced", only_pack1, "", {kSampleBackground}}}) {
    SCOPED_TRACE(c.name);
    const Outcome one = RunOnce(c, false), side_by_side = RunOnce(c, true);
    EXPECT_EQ(side_by_side.files, one.files);
    EXPECT_EQ(side_by_side.messages, one.messages);
    EXPECT_EQ(side_by_side.host_reads, 1 + 2);
  }
  // Of two failed saves the one reported is the first in path order.
  const Outcome neither = RunOnce(cases[std::size(cases) - 1], true);
  EXPECT_EQ(neither.messages, std::vector<std::string>{FormatWithString(
                                  test::LoadTestResource(IDS_CANNOT_WRITE), kSampleBackground)});
}

}  // namespace
}  // namespace extmerge
