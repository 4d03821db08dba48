#include "main/ContentScan.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "Pathutil.h"
#include "Resources.h"
#include "UDatUpdater.h"

namespace extmerge {

std::string GetDstDir(Platform& platform) {
  std::vector<std::string> params = platform.CommandParameters();
  std::string key = params.empty() ? std::string() : params[0];
  std::optional<std::string> value = platform.ReadClassesRootDefault(key + "\\dstDir");
  // A host directory that cannot be found ends the run: working relative to
  // the current directory instead would write catalogues somewhere no host
  // reads them, and still report success.
  if (!value || value->empty()) {
    throw Exception(FormatWithString(platform.LoadResString(IDS_HOST_NOT_FOUND), key));
  }
  return *value;
}

namespace {

enum class Catalogue { kTemplate, kBackground };

// The host catalogues, under the host directory.
constexpr const char* kHostTemplate = "Data\\Template\\Template.dat";
constexpr const char* kHostBackground = "Data\\Backgrnd\\BackGrnd.dat";

// A folder that cannot be listed (no permission, a broken medium) would look
// like one without catalogues, and its pack would silently stay
// unregistered: the user is told instead.
void CheckListable(Platform& sys, const std::string& folder) {
  if (sys.ProbeDirectory(folder) == ListStatus::kFailed) {
    throw Exception(FormatWithString(sys.LoadResString(IDS_CANNOT_READ), folder));
  }
}

// `once_locked`, when given, is called once the updater is made (holding its
// host catalogue's update lock, where there is one), before anything is read
// or merged.
void RegisterCatalogue(RunContext& ctx, const std::string& folder, const std::string& host,
                       Catalogue which, const std::function<void()>& once_locked = nullptr) {
  if (which == Catalogue::kTemplate) {
    TTemplateDatUpdater updater(ctx.store, JoinPath(folder, "Template.dat"),
                                JoinPath(host, kHostTemplate));
    updater.HoldSectionsIn(ctx.held);
    if (once_locked) once_locked();
    updater.Update();
  } else {
    TBackGroundDatUpdater updater(ctx.store, JoinPath(folder, "BackGrnd.dat"),
                                  JoinPath(host, kHostBackground));
    updater.HoldSectionsIn(ctx.held);
    if (once_locked) once_locked();
    updater.Update();
  }
}

// Readies the calling thread's memory for merging into the host's
// catalogues `which`. Merging into a catalogue fills several times its size
// (its bytes, lines, entries and their keys), which is quicker to fill in
// large units. A host of many short entries fills about 6 times its
// background catalogue and nearly 8 times its template catalogue (whose
// entries are joined from two lists, split into tokens first). Asked for
// about that much, the large units end near the heap's top: short of it,
// the rest fills page by page at several times the cost; past it, the last
// large unit is touched and left partly empty. Held sections of many
// folders fill about twice the catalogue before the first is written, and
// grow as long as folders come.
void PrepareMemory(Platform& sys, const std::string& host, std::initializer_list<Catalogue> which,
                   bool hold) {
  uint64_t most = 0;
  for (Catalogue c : which) {
    const bool templates = c == Catalogue::kTemplate;
    const uint64_t filled_per_byte = hold ? 2 : templates ? 8 : 6;
    std::optional<uint64_t> size =
        sys.FileSizeOf(JoinPath(host, templates ? kHostTemplate : kHostBackground));
    most = std::max(most, filled_per_byte * size.value_or(0));
  }
  sys.PrepareThreadMemory(most, hold);
}

// One catalogue's merges of every folder, in a store of its own.
struct Side {
  Side(Platform& sys, Catalogue which) : which(which), store(sys), held(store) {}
  Catalogue which;
  CatalogueStore store;
  SectionCache held;
  // The host directory each folder was merged into, as read for it.
  std::vector<std::string> hosts;
  bool failed = false;
};

void RunSide(Platform& sys, Side& side, const std::vector<std::string>& folders, bool hold,
             std::atomic<bool>& stop) {
  try {
    RunContext ctx{sys, side.store, hold ? &side.held : nullptr};
    for (const std::string& folder : folders) {
      // The other side failed: this one's work is thrown away anyway.
      if (stop.load(std::memory_order_relaxed)) {
        side.failed = true;
        return;
      }
      side.hosts.push_back(GetDstDir(sys));
      const std::string& host = side.hosts.back();
      std::function<void()> prepare;  // the side's memory, readied for its first folder
      if (side.hosts.size() == 1) prepare = [&] { PrepareMemory(sys, host, {side.which}, hold); };
      if (side.which == Catalogue::kTemplate) {
        CheckListable(sys, folder);
        // Readied once the side holds its lock: the background side waits
        // for that lock, and readying the memory may take milliseconds
        // (large pages the system has to bring back).
        RegisterCatalogue(ctx, folder, host, side.which, prepare);
      } else {
        // Readied while it may still wait for the template side's lock.
        if (prepare) prepare();
        RegisterCatalogue(ctx, folder, host, side.which);
      }
    }
    // Each side hands its held sections to its documents itself, so that
    // this too runs side by side. The memory they took stays with the
    // allocator: what is written next (the documents' new lines, the save's
    // buffer) reuses it, and handing it back to the system walks every heap
    // of the run, also the other side's while it still merges, whose free
    // pages it then has to fault in again. Kept, it raises the run's peak by
    // a few megabytes (the sides' working sets are far larger).
    side.held.WriteAllHeld(/*give_back_last=*/false);
    // And writes its catalogue ahead, as the save would: the sides seldom
    // end together, and the one that ends first would otherwise wait to
    // write until the other has ended. The save then only puts the written
    // file in place (nothing is replaced before both sides have succeeded).
    if (!stop.load(std::memory_order_relaxed)) side.store.PrepareSave();
  } catch (...) {
    side.failed = true;
    stop.store(true, std::memory_order_relaxed);
  }
}

// The two host catalogues never share a file, and every merge reads and
// writes only its own: each catalogue's merges of all folders can run on a
// thread of their own. What they leave is what the folders merged one by one
// leave, provided both sides succeed and read the same host directory for
// every folder. Otherwise nothing of their work is kept (nothing is on disk
// before the final save) and false tells the caller to merge folder by
// folder, which gives the failure, and the state it leaves, exactly as
// without this. True: both catalogues are in ctx.store, ready to be saved.
bool RegisterInParallel(RunContext& ctx, const std::vector<std::string>& folders, bool hold) {
  if (!ctx.store.Empty()) return false;
  Side templates(ctx.sys, Catalogue::kTemplate);
  Side backgrounds(ctx.sys, Catalogue::kBackground);
  std::atomic<bool> stop{false};
  // Merged one after the other, a run takes the template catalogue's lock
  // before the background catalogue's. The sides keep that order: the
  // background side waits for the template side's lock (or for that side to
  // end without one) before it takes its own. Two runs that took their
  // locks in opposite orders would each hold the lock the other waits for,
  // until both gave up.
  std::mutex gate;
  std::condition_variable gate_changed;
  bool gate_open = false;  // the template side holds its lock, or has ended
  auto open_gate = [&] {
    {
      std::lock_guard<std::mutex> hold_gate(gate);
      gate_open = true;
    }
    gate_changed.notify_all();
  };
  templates.store.SetAroundLock([&](bool before) {
    if (!before) open_gate();
  });
  backgrounds.store.SetAroundLock([&](bool before) {
    if (!before) return;
    std::unique_lock<std::mutex> wait(gate);
    gate_changed.wait(wait, [&] { return gate_open; });
  });
  std::thread worker;
  try {
    worker = std::thread([&] {
      RunSide(ctx.sys, templates, folders, hold, stop);
      open_gate();
    });
  } catch (const std::system_error&) {
    return false;
  }
  RunSide(ctx.sys, backgrounds, folders, hold, stop);
  worker.join();
  templates.store.SetAroundLock(nullptr);
  backgrounds.store.SetAroundLock(nullptr);
  if (templates.failed || backgrounds.failed || templates.hosts != backgrounds.hosts) {
    // The folders are merged again one by one: under the locks taken here,
    // and without waiting again for a catalogue another run was found to
    // hold (that wait would have come first for it either way).
    ctx.store.TakeLocksOf(templates.store);
    ctx.store.TakeLocksOf(backgrounds.store);
    return false;
  }
  if (!ctx.store.TakeOver(templates.store)) return false;
  if (!ctx.store.TakeOver(backgrounds.store)) {
    // Both sides would have written one file: merged one by one instead.
    templates.store.TakeOver(ctx.store);
    return false;
  }
  return true;
}

// With a single folder the two catalogues are merged side by side only while
// both host catalogues together are this small: each side then keeps its own
// catalogue's whole working set at once, where one after the other the
// first side's is let go before the second's is built. Side by side, a host
// of many short entries peaks at about 7 times its size plus 10 MB: up to
// here that stays well inside 4 times its size plus 32 MB.
constexpr uint64_t kOneFolderSideBySideBytes = 6u << 20;

bool SmallHost(Platform& sys, const std::string& host) {
  uint64_t total = 0;
  for (const char* name : {kHostTemplate, kHostBackground}) {
    std::optional<uint64_t> size = sys.FileSizeOf(JoinPath(host, name));
    if (!size) return false;
    total += *size;
  }
  return total <= kOneFolderSideBySideBytes;
}

}  // namespace

void RegisterAllContents(RunContext& ctx) {
  const std::string host = GetDstDir(ctx.sys);
  std::string root = JoinPath(host, "Data\\ExtContents");
  if (!IsDirectory(ctx.sys, root)) return;
  std::vector<DirEntry> entries;
  // A root that cannot be listed holds nothing to register.
  if (ctx.sys.ListDirectory(root, entries) != ListStatus::kOk) return;
  std::vector<std::string> folders;
  for (const DirEntry& e : entries) {
    if (e.name.empty() || e.name[0] == '.') continue;
    if ((e.attributes & kAttrDirectory) == 0) continue;
    folders.push_back(root + "\\" + e.name);
  }
  // Holding sections merged in memory pays off only when a later folder
  // merges into them again; with a single folder every section is merged
  // once, straight through the catalogue.
  RunContext run = ctx;
  const bool hold = folders.size() >= 2;
  if (!hold) run.held = nullptr;
  if (ctx.held != nullptr && !folders.empty() && ctx.sys.MayWorkInParallel() &&
      (hold || SmallHost(ctx.sys, host)) && RegisterInParallel(ctx, folders, hold))
    return;
  // As each side of a parallel run does (RunSide); one after the other, the
  // first catalogue's working set is let go before the second's is built.
  if (!folders.empty())
    PrepareMemory(ctx.sys, host, {Catalogue::kTemplate, Catalogue::kBackground},
                  hold && run.held != nullptr);
  for (const std::string& folder : folders) RegisterContent(run, folder);
}

void RegisterContent(RunContext& ctx, const std::string& folder) {
  // Read afresh for every folder: the value may change during a run.
  std::string host = GetDstDir(ctx.sys);
  CheckListable(ctx.sys, folder);
  RegisterCatalogue(ctx, folder, host, Catalogue::kTemplate);
  RegisterCatalogue(ctx, folder, host, Catalogue::kBackground);
}

}  // namespace extmerge
