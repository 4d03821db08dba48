// Process, message, resource, registry and text stand-ins of the posix layer.
#include "platform/posix/PosixPlatform.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Resources.h"
#include "main/CommandLine.h"
#include "platform/SystemPlatform.h"
#include "platform/posix/IcuCollation.h"
#include "platform/posix/PosixText.h"
#include "platform/posix/RegistryFile.h"

namespace extmerge {

std::unique_ptr<Platform> MakeSystemPlatform(int argc, char** argv) {
  posix::TuneAllocator();
  return std::make_unique<posix::PosixPlatform>(argc, argv);
}

namespace posix {

namespace {
constexpr uint32_t kIconMask = 0xF0;
constexpr uint32_t kIconError = 0x10;
constexpr int kButtonOk = 1;
}  // namespace

PosixPlatform::PosixPlatform(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
    args.push_back(Utf8ToCp932(argv[i]));
  params_ = ParametersUntilEmpty(args);
}

PosixPlatform::~PosixPlatform() = default;

std::vector<std::string> PosixPlatform::CommandParameters() { return params_; }

std::string PosixPlatform::ModuleFileName() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return ToolText(buf);
    }
    buf.resize(buf.size() * 2);  // may have been cut: try again with more room
  }
}

int PosixPlatform::ShowMessageBox(const std::string& text, const std::string& caption,
                                  uint32_t style) {
  std::string line = Cp932ToUtf8(caption);
  line += ": ";
  if ((style & kIconMask) == kIconError) line += "error: ";
  line += Cp932ToUtf8(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return kButtonOk;
}

std::string PosixPlatform::LoadResString(int id) { return Utf8ToCp932(ResourceSourceText(id)); }

std::optional<std::string> PosixPlatform::ReadClassesRootDefault(const std::string& subkey) {
  const char* file = std::getenv(kRegistryVariable);
  if (file == nullptr || *file == '\0') return std::nullopt;
  std::string bytes;
  if (ReadNativeFile(file, bytes) != ReadStatus::kOk) return std::nullopt;
  std::string key = "HKEY_CLASSES_ROOT";
  if (!subkey.empty()) key += "\\" + subkey;
  return RegistryFile::Parse(bytes).DefaultValue(key);
}

bool PosixPlatform::MayWriteMachineSettings() {
  const char* file = std::getenv(kRegistryVariable);
  if (file == nullptr || *file == '\0') return false;
  struct stat st;
  if (stat(file, &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // No write bit at all is read-only for everyone, root included, as the
  // read-only attribute is on Windows.
  if ((st.st_mode & 0222) == 0) return false;
  return access(file, W_OK) == 0;
}

const Collation& PosixPlatform::UserCollation() {
  // Asked for from both threads of a parallel merge.
  std::call_once(collation_once_,
                 [this] { collation_ = std::make_unique<IcuCollation>(UserCollationLocale()); });
  return *collation_;
}

bool PosixPlatform::MayWorkInParallel() {
  // Every call of this layer keeps its state on the caller's stack or in
  // thread-local scratch; the collation serves each thread with a collator
  // of its own.
  return std::thread::hardware_concurrency() > 1;
}

void PosixPlatform::ReturnFreedMemory() {
#if defined(__GLIBC__)
  // Also gives back whole free pages inside the heap, not only at its top.
  malloc_trim(0);
  // The trim took back the heap's reserve: the next texts get it again.
  ReserveLargePages(UINT64_MAX, 0);
#endif
}

void PosixPlatform::PrepareThreadMemory(uint64_t expected, bool grows) {
  ReserveLargePages(grows ? UINT64_MAX : expected, expected);
}

#if defined(__GLIBC__)
namespace {
// The thread the program started on, whose heap grows in place.
std::thread::id main_thread;

constexpr uintptr_t kLargePage = 2u << 20;

// Set once a large page took longer to fault in than small pages take for
// the same bytes; from then on the run keeps to small pages. Under a
// hypervisor that takes back the memory its guest frees (free page
// reporting, ballooning), a large page that has been handed back costs the
// guest 5-9 ms to fault in, twenty times what one freed moments before
// costs and several times what its 512 small pages cost (small pages are
// served first from memory that was never handed back). The system hands
// out the large pages freed last first, so once one comes slowly the rest
// do too; a run started a few seconds after the last one finds nearly all
// of them handed back.
std::atomic<bool> large_pages_slow{false};

// 2 MB in small pages takes about half a millisecond to fault in; a large
// page not handed back, a quarter of that.
constexpr auto kSlowLargePage = std::chrono::microseconds(2000);

// Faults in the large page at `page` (advised, inside a block the caller
// holds) and tells whether it came slowly.
bool FaultsInSlowly(uintptr_t page) {
  const auto start = std::chrono::steady_clock::now();
  *reinterpret_cast<volatile char*>(page) = 0;
  return std::chrono::steady_clock::now() - start > kSlowLargePage;
}

// Asks for large pages under the blocks (address, size), for at most `most`
// bytes: the whole large pages inside each run of adjacent blocks, from its
// start. The first `fill` bytes of them (the ones the thread fills first)
// are faulted in one by one, each advised on its own, and at the first that
// comes slowly nothing more is advised.
void AdviseLargePages(std::vector<std::pair<void*, size_t>> blocks, size_t most, size_t fill) {
#if defined(MADV_HUGEPAGE)
  constexpr uintptr_t kAdjacent = 4096;  // a block's header between two blocks
  std::sort(blocks.begin(), blocks.end());
  for (size_t i = 0; i < blocks.size() && most >= kLargePage;) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(blocks[i].first);
    uintptr_t end = begin + blocks[i].second;
    for (++i; i < blocks.size() && reinterpret_cast<uintptr_t>(blocks[i].first) <= end + kAdjacent;
         ++i)
      end = reinterpret_cast<uintptr_t>(blocks[i].first) + blocks[i].second;
    uintptr_t from = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t to =
        std::min<uintptr_t>(end & ~(kLargePage - 1), from + (most & ~(kLargePage - 1)));
    // Advice refused changes nothing (the page then comes in small pages,
    // quickly).
    for (; from < to && fill >= kLargePage; from += kLargePage) {
      madvise(reinterpret_cast<void*>(from), kLargePage, MADV_HUGEPAGE);
      most -= kLargePage;
      fill -= kLargePage;
      if (FaultsInSlowly(from)) {
        large_pages_slow.store(true, std::memory_order_relaxed);
        return;
      }
    }
    if (to <= from) continue;
    madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    most -= to - from;
  }
#else
  (void)blocks;
  (void)most;
  (void)fill;
#endif
}

// The reserve's first block begins a little past the start of a large
// page (after the heap's own records, or what the thread allocated before),
// and its part before the first whole large page is left to small pages:
// the first megabytes the thread allocates would land there and be faulted
// in 4 KB at a time, at several times the cost of the large pages after
// them. That part is taken by a block that is never used nor given back,
// so that what comes next starts in the large pages; untouched, the block
// costs address space only.
void PadToLargePage(const std::vector<std::pair<void*, size_t>>& blocks) {
  constexpr size_t kHeader = 2 * sizeof(size_t);  // a block's header before it
  if (blocks.empty()) return;
  const uintptr_t first =
      reinterpret_cast<uintptr_t>(std::min_element(blocks.begin(), blocks.end())->first);
  const uintptr_t boundary = (first + kLargePage - 1) & ~(kLargePage - 1);
  // Less than this is not worth a block.
  if (boundary - first < 64 * 1024) return;
  void* pad = malloc(boundary - first - kHeader);
  // Only where the block went back where the reserve began (the allocator
  // may have served it from elsewhere).
  if (reinterpret_cast<uintptr_t>(pad) != first) {
    free(pad);
    return;
  }
  // Kept where a leak check sees it, for as long as the run lasts.
  static std::mutex pads_guard;
  static std::vector<void*>* pads = new std::vector<void*>();
  std::lock_guard<std::mutex> hold(pads_guard);
  pads->push_back(pad);
}
}  // namespace

void TuneAllocator() {
  // A run's large blocks (keys, lists, texts of whole catalogues) come and
  // go by the megabyte, and faulting their pages in one at a time costs a
  // large host's run more processor time than any one of its steps. Left to
  // its defaults the allocator maps each large block on its own and unmaps
  // it when it is freed, and trims the heap's top as soon as it shrinks, so
  // the next block of that size is faulted in page by page once more. Here
  // blocks stay with the allocator once faulted in; memory goes back only
  // where the run asks for it (ReturnFreedMemory).
  static std::once_flag options;
  std::call_once(options, [] {
    main_thread = std::this_thread::get_id();
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  });
}

void ReserveLargePages(uint64_t bytes, uint64_t fill) {
  // The calling thread's heap is grown by a reserve that is given back to
  // the allocator at once, with the system asked to back it with large
  // pages: one fault then brings in 2 MB instead of 4 KB. Untouched, the
  // reserve costs address space only (and the few large pages where the
  // allocator marks a block's ends); a large page the thread touches but
  // hardly fills costs up to 2 MB, which is why the caller says how much
  // it expects to fill. Another thread's heap is a fixed-size mapping that
  // holds two blocks (a third would go to a mapping given back with it);
  // the main thread's heap grows in place and takes four, as much as a side
  // of a host four times `large` builds.
  TuneAllocator();
  if (large_pages_slow.load(std::memory_order_relaxed)) return;
  constexpr size_t kBlock = 30u << 20;  // below the mapping threshold
  const size_t most = (std::this_thread::get_id() == main_thread ? 4 : 2) * kBlock;
  const size_t advised = bytes < most ? static_cast<size_t>(bytes) : most;
  if (advised < kLargePage) return;
  // A reserve smaller than the heap takes gets a large page more, for the
  // ends of its blocks that fall inside large pages.
  size_t left = advised < most ? std::min(most, advised + kLargePage) : most;
  std::vector<std::pair<void*, size_t>> blocks;
  blocks.reserve(left / kBlock + 1);
  while (left > 0) {
    const size_t size = std::min(left, kBlock);
    void* block = malloc(size);
    if (block == nullptr) break;
    blocks.emplace_back(block, size);
    left -= size;
  }
  // At most the first three large pages are faulted in at once. After a
  // pause the two sides together find two to four quick ones before the
  // slow ones, so three on each side mostly meet a slow one; and a thread
  // that fills less than expected would keep pages faulted ahead of it
  // unused (a host of many small sections fills little of its reserve). The
  // rest are advised and come as they are touched.
  constexpr uint64_t kProbed = 3 * kLargePage;
  AdviseLargePages(blocks, advised,
                   static_cast<size_t>(std::min({fill, uint64_t{advised}, kProbed})));
  for (const auto& block : blocks) free(block.first);
  PadToLargePage(blocks);
}
#else
void TuneAllocator() {}
void ReserveLargePages(uint64_t, uint64_t) {}
#endif

}  // namespace posix
}  // namespace extmerge
