#include "platform/posix/IcuCollation.h"

#include <unicode/icudataver.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "ByteRuns.h"
#include "Sysutil.h"
#include "platform/posix/PosixText.h"
#include "platform/posix/PrecomputedTables.h"

namespace extmerge::posix {

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

void FoldInto(const std::u16string& text, std::u16string& out) {
  // Full case folding grows a text at most threefold.
  out.resize(text.size() * 3 + 1);
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = u_strFoldCase(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                            reinterpret_cast<const UChar*>(text.data()),
                            static_cast<int32_t>(text.size()), U_FOLD_CASE_DEFAULT, &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<size_t>(n));
    err = U_ZERO_ERROR;
    n = u_strFoldCase(reinterpret_cast<UChar*>(out.data()), n,
                      reinterpret_cast<const UChar*>(text.data()),
                      static_cast<int32_t>(text.size()), U_FOLD_CASE_DEFAULT, &err);
  }
  if (U_FAILURE(err)) {
    out = text;
    return;
  }
  out.resize(static_cast<size_t>(n));
}

// The full case folding of every BMP code unit that folds to exactly one
// unit; kFoldNotSingle where it folds to more (or is a surrogate, whose
// character only a whole text can tell). Folding goes character by
// character, so a text folds unit by unit through this table unless one of
// its units is marked.
constexpr char16_t kFoldNotSingle = 0xFFFF;

// The built-in folding tables, when they come from this ICU.
bool FoldsBuiltIn() {
  static const bool same = kPrecomputedFolds.identity[0] != '\0' &&
                           IcuCollation::TextIdentity() == kPrecomputedFolds.identity;
  return same;
}

void ComputeFolds(std::vector<char16_t>& single) {
  single.assign(0x10000, 0);
  for (UChar32 c = 0; c < 0x10000; ++c) {
    char16_t& out = single[static_cast<size_t>(c)];
    if (U_IS_SURROGATE(c) || c == kFoldNotSingle) {
      out = kFoldNotSingle;
    } else if (!u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_CASEFOLDED)) {
      out = static_cast<char16_t>(c);
    } else {
      UChar in = static_cast<UChar>(c);
      UChar folded[4];
      UErrorCode err = U_ZERO_ERROR;
      int32_t n = u_strFoldCase(folded, 4, &in, 1, U_FOLD_CASE_DEFAULT, &err);
      out = U_SUCCESS(err) && n == 1 ? static_cast<char16_t>(folded[0]) : kFoldNotSingle;
    }
  }
}

struct FoldTable {
  std::vector<char16_t> single;

  FoldTable() {
    if (!FoldsBuiltIn()) {
      ComputeFolds(single);
      return;
    }
    single.resize(0x10000);
    for (size_t c = 0; c < single.size(); ++c) single[c] = static_cast<char16_t>(c);
    for (size_t i = 0; i < kPrecomputedFolds.fold_count; ++i)
      single[kPrecomputedFolds.fold_units[i]] = kPrecomputedFolds.fold_values[i];
  }
};

const FoldTable& Folds() {
  static const FoldTable table;
  return table;
}

// Code page 932 straight to folded units, one lookup per character: the
// decoding and the folding of every single byte and byte pair that decodes
// to one unit folding to one unit; kSlow where either does not hold (a lead
// byte on its own, a byte without a character, a unit that folds to more),
// which sends the whole text the general way. Keys are computed for every
// entry a merge looks at, so this is one of the tool's hottest paths.
constexpr char16_t kSlow = kFoldNotSingle;

// The table by `folds` (ComputeFolds): the 256 bytes, then the pairs by
// lead * 256 + trail (kSlow after a non-lead).
void ComputeFoldedCp932(const std::vector<char16_t>& folds, std::vector<char16_t>& table) {
  table.assign(256 + 65536, kSlow);
  const CodePageInfo cp = CodePageInfo::Cp932();
  std::u16string decoded;
  auto fold_one = [&](std::string_view bytes) -> char16_t {
    DecodeCp932Distinct(bytes, decoded);
    return decoded.size() == 1 ? folds[decoded[0]] : kSlow;
  };
  for (int b = 0; b < 256; ++b) {
    const char lead = static_cast<char>(b);
    if (!cp.IsLead(static_cast<unsigned char>(b))) {
      table[static_cast<size_t>(b)] = fold_one(std::string_view(&lead, 1));
      continue;
    }
    for (int t = 0; t < 256; ++t) {
      const char bytes[2] = {lead, static_cast<char>(t)};
      table[256 + static_cast<size_t>(b) * 256 + static_cast<size_t>(t)] =
          fold_one(std::string_view(bytes, 2));
    }
  }
}

}  // namespace

struct FoldedCp932 {
  char16_t single[256];
  std::vector<char16_t> pair;  // lead * 256 + trail; kSlow after a non-lead
  // Every printable ASCII byte (0x20-0x7E) is a character of its own whose
  // unit is the byte, A-Z lowered: keys then take runs of such bytes many at
  // a time. (Some control bytes decode to other controls.)
  bool ascii_lowers = false;

  FoldedCp932() {
    if (!FoldsBuiltIn()) {
      std::vector<char16_t> table;
      ComputeFoldedCp932(Folds().single, table);
      std::copy(table.begin(), table.begin() + 256, single);
      pair.assign(table.begin() + 256, table.end());
    } else {
      std::fill(std::begin(single), std::end(single), kSlow);
      pair.assign(65536, kSlow);
      FillCodePageTable(kPrecomputedFolds.cp932_count, kPrecomputedFolds.cp932_at,
                        kPrecomputedFolds.cp932_units, single, pair.data());
    }
    ascii_lowers = true;
    for (unsigned b = 0x20; b < 0x7F; ++b)
      if (single[b] != (b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b)) ascii_lowers = false;
  }
};

namespace {

// The folded unit of the character at bytes[i] (bytes[0, n)) by the tables
// `single` and `pair` of FoldedCp932, i moved past the character; false, i
// unmoved, where the tables have none (kSlow). The tables come as pointers so
// that a caller storing through a char pointer keeps them in registers.
inline bool NextFoldedUnit(const char16_t* single, const char16_t* pair, const unsigned char* bytes,
                           size_t n, size_t& i, char16_t& u) {
  const unsigned char b = bytes[i];
  u = single[b];
  if (u != kSlow) {
    ++i;
    return true;
  }
  if (i + 1 < n && (u = pair[static_cast<size_t>(b) * 256 + bytes[i + 1]]) != kSlow) {
    i += 2;
    return true;
  }
  return false;
}

const FoldedCp932& FoldedTable() {
  static const FoldedCp932 table;
  return table;
}

}  // namespace

namespace {
// Tells collations apart that one address has served in turn.
std::atomic<uint64_t> next_serial{1};
}  // namespace

IcuCollation::IcuCollation(const std::string& locale, bool shortcut, uint32_t weights_after,
                           bool precomputed)
    : owner_(std::this_thread::get_id()),
      serial_(next_serial.fetch_add(1, std::memory_order_relaxed)),
      folded_(&FoldedTable()),
      weights_after_(weights_after),
      use_weights_(shortcut) {
  UErrorCode err = U_ZERO_ERROR;
  collator_ = ucol_open(locale.c_str(), &err);
  if (U_FAILURE(err)) {
    // Without a collator the folded texts are still totally ordered by their
    // units (CompareGeneral's tie-break).
    collator_ = nullptr;
    return;
  }
  PrepareCollator(collator_);
  if (use_weights_ && precomputed && TakePrecomputed()) return;
  if (use_weights_ && weights_after_ == 0)
    std::call_once(weights_once_, [this] { BuildWeights(collator_); });
}

void IcuCollation::PrepareCollator(UCollator* collator) {
  ucol_setStrength(collator, UCOL_TERTIARY);
}

namespace {

std::string VersionText(const UVersionInfo info) {
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(info, text);
  return text;
}

}  // namespace

std::string IcuCollation::CollatorIdentity(const UCollator* collator) {
  // The collator's answers rest on the ICU that opened it as well.
  std::string id = TextIdentity();
  UVersionInfo info;
  ucol_getVersion(collator, info);
  id.append("; collator ").append(VersionText(info));
  for (ULocDataLocaleType type : {ULOC_ACTUAL_LOCALE, ULOC_VALID_LOCALE}) {
    UErrorCode err = U_ZERO_ERROR;
    const char* name = ucol_getLocaleByType(collator, type, &err);
    id.append("; locale ").append(U_SUCCESS(err) && name != nullptr ? name : "?");
  }
  // The tailoring's rules, by a hash of their units.
  int32_t length = 0;
  const UChar* rules = ucol_getRules(collator, &length);
  uint64_t hash = 14695981039346656037ull;
  for (int32_t i = 0; i < length; ++i) hash = (hash ^ rules[i]) * 1099511628211ull;
  id.append("; rules ").append(std::to_string(length)).append("/").append(std::to_string(hash));
  id.append("; settings");
  for (UColAttribute a :
       {UCOL_FRENCH_COLLATION, UCOL_ALTERNATE_HANDLING, UCOL_CASE_FIRST, UCOL_CASE_LEVEL,
        UCOL_NORMALIZATION_MODE, UCOL_STRENGTH, UCOL_NUMERIC_COLLATION}) {
    UErrorCode err = U_ZERO_ERROR;
    const UColAttributeValue v = ucol_getAttribute(collator, a, &err);
    id.append(" ").append(U_SUCCESS(err) ? std::to_string(static_cast<int>(v)) : "?");
  }
  id.append(" ").append(std::to_string(static_cast<int>(ucol_getMaxVariable(collator))));
  UErrorCode err = U_ZERO_ERROR;
  int32_t codes[64];
  const int32_t n = ucol_getReorderCodes(collator, codes, 64, &err);
  id.append("; reorder");
  if (U_FAILURE(err)) {
    id.append(" ?");
  } else {
    for (int32_t i = 0; i < n; ++i) id.append(" ").append(std::to_string(codes[i]));
  }
  return id;
}

bool IcuCollation::TakePrecomputed() {
  const PrecomputedWeights& pre = kPrecomputedWeights;
  if (pre.count == 0 || CollatorIdentity(collator_) != pre.identity) return false;
  std::call_once(weights_once_, [&] {
    std::vector<uint32_t> table(0x10000, 0);
    for (size_t i = 0; i < pre.count; ++i) table[pre.units[i]] = pre.weights[i];
    UseWeights(std::move(table),
               std::vector<uint64_t>(pre.contexts, pre.contexts + pre.context_count));
  });
  return HasWeightTable();
}

std::string IcuCollation::TextIdentity() {
  UVersionInfo info;
  u_getVersion(info);
  std::string id = "icu " + VersionText(info);
  u_getUnicodeVersion(info);
  id.append("; unicode ").append(VersionText(info));
  UErrorCode err = U_ZERO_ERROR;
  u_getDataVersion(info, &err);
  id.append("; data ").append(U_SUCCESS(err) ? VersionText(info) : "?");
  return id;
}

bool IcuCollation::FoldTablesBuiltIn() { return FoldsBuiltIn(); }

void IcuCollation::ComputeFoldTables(std::vector<char16_t>& folds, std::vector<char16_t>& cp932) {
  ComputeFolds(folds);
  ComputeFoldedCp932(folds, cp932);
}

void IcuCollation::FoldTablesInUse(std::vector<char16_t>& folds, std::vector<char16_t>& cp932) {
  folds = Folds().single;
  const FoldedCp932& t = FoldedTable();
  cp932.assign(std::begin(t.single), std::end(t.single));
  cp932.insert(cp932.end(), t.pair.begin(), t.pair.end());
}

std::vector<uint32_t> IcuCollation::WeightTable() const {
  const uint32_t* w = weights_.load(std::memory_order_acquire);
  return w == nullptr ? std::vector<uint32_t>() : std::vector<uint32_t>(w, w + 0x10000);
}

uint32_t IcuCollation::ContextPrimary(char16_t before, char16_t unit) const {
  auto find = [&](char16_t after) -> uint32_t {
    const uint64_t pair = uint64_t{unit} << 16 | after;
    const auto it =
        std::lower_bound(context_table_.begin(), context_table_.end(), pair,
                         [](uint64_t entry, uint64_t wanted) { return (entry >> 32) < wanted; });
    return it != context_table_.end() && (*it >> 32) == pair ? static_cast<uint32_t>(*it) : 0;
  };
  const uint32_t in_context = before != kAnyBefore ? find(before) : 0;
  return in_context != 0 ? in_context : find(kAnyBefore);
}

std::vector<uint64_t> IcuCollation::ContextWeights() const {
  return weights_.load(std::memory_order_acquire) == nullptr ? std::vector<uint64_t>()
                                                             : context_table_;
}

const UCollator* IcuCollation::CollatorHere() const {
  if (std::this_thread::get_id() == owner_) return collator_;
  // Any other thread: a clone, made on its first comparison and closed when
  // the thread ends. Cloning is safe while the owner compares.
  struct Clone {
    uint64_t of = 0;
    UCollator* collator = nullptr;
    ~Clone() {
      if (collator != nullptr) ucol_close(collator);
    }
  };
  thread_local Clone clone;
  if (clone.of != serial_) {
    if (clone.collator != nullptr) ucol_close(clone.collator);
    clone.collator = nullptr;
    clone.of = 0;
    UErrorCode err = U_ZERO_ERROR;
    UCollator* made = ucol_clone(collator_, &err);
    if (U_FAILURE(err) || made == nullptr) {
      if (made != nullptr) ucol_close(made);
      throw std::bad_alloc();
    }
    clone.collator = made;
    clone.of = serial_;
  }
  return clone.collator;
}

IcuCollation::~IcuCollation() {
  if (builder_.joinable()) builder_.join();
  if (collator_ != nullptr) ucol_close(collator_);
}

void IcuCollation::ExpectManyComparisons() const {
  if (!use_weights_ || collator_ == nullptr ||
      weights_.load(std::memory_order_acquire) != nullptr ||
      building_apart_.exchange(true, std::memory_order_acq_rel))
    return;
  // The thread gets a collator of its own: this one keeps comparing.
  UErrorCode err = U_ZERO_ERROR;
  UCollator* own = ucol_clone(collator_, &err);
  if (U_FAILURE(err) || own == nullptr) {
    building_apart_.store(false, std::memory_order_release);
    return;
  }
  try {
    builder_ = std::thread([this, own] {
      std::call_once(weights_once_, [this, own] { BuildWeights(own); });
      ucol_close(own);
    });
  } catch (const std::system_error&) {
    // No thread: the table is built here, when the comparisons have shown
    // that it pays.
    ucol_close(own);
    building_apart_.store(false, std::memory_order_release);
  }
}

int IcuCollation::Compare(std::string_view a, std::string_view b) const {
  return CompareGeneral(a, b);
}

int IcuCollation::CompareGeneral(std::string_view a, std::string_view b) const {
  // Scratch space kept between calls: comparing is the tool's hottest path.
  thread_local std::u16string decoded_a, decoded_b, folded_a, folded_b;
  DecodeCp932Distinct(a, decoded_a);
  DecodeCp932Distinct(b, decoded_b);
  FoldInto(decoded_a, folded_a);
  FoldInto(decoded_b, folded_b);
  return CompareFolded(folded_a, folded_b);
}

int IcuCollation::CompareFolded(const std::u16string& a, const std::u16string& b) const {
  return CompareUnits(a.data(), a.size(), b.data(), b.size());
}

int IcuCollation::CompareUnits(const char16_t* a, size_t na, const char16_t* b, size_t nb) const {
  if (collator_ != nullptr) {
    // The weight table first, once built: it answers for nearly every text.
    const uint32_t* w = weights_.load(std::memory_order_acquire);
    if (w == nullptr && use_weights_ && !building_apart_.load(std::memory_order_relaxed) &&
        slow_compares_.fetch_add(1, std::memory_order_relaxed) + 1 >= weights_after_) {
      std::call_once(weights_once_, [this] { BuildWeights(CollatorHere()); });
      w = weights_.load(std::memory_order_acquire);
    }
    int by_weights;
    if (w != nullptr && CompareByWeights(w, a, na, b, nb, by_weights)) return by_weights;
    UCollationResult r =
        ucol_strcoll(CollatorHere(), reinterpret_cast<const UChar*>(a), static_cast<int32_t>(na),
                     reinterpret_cast<const UChar*>(b), static_cast<int32_t>(nb));
    if (r != UCOL_EQUAL) return r == UCOL_LESS ? -1 : 1;
  }
  return Sign(std::u16string_view(a, na).compare(std::u16string_view(b, nb)));
}

// The key is the decoded, case-folded text (its UTF-16 units as bytes):
// two texts compare equal exactly when their folded texts are the same (the
// tie-break after the collator, and after the weight table alike).
std::string IcuCollation::Key(std::string_view text) const {
  std::string key;
  KeyInto(text, key);
  return key;
}

namespace {
// The key by the tables, one unit per character, into `out`; false where a
// character has none there (out then holds anything). With kTell, `prefix_key`
// is where the character starting at byte `prefix` begins in the key (npos
// when no character starts there).
template <bool kTell>
bool KeyByTables(const FoldedCp932& table, std::string_view text, size_t prefix, std::string& out,
                 size_t& prefix_key) {
  const size_t n = text.size();
  out.resize(n * sizeof(char16_t));  // at most one unit per byte on this way
  char* put = out.data();
  // Locals: the stores through `put` could otherwise make every character
  // load the tables' addresses again.
  const char16_t* const single = table.single;
  const char16_t* const pair = table.pair.data();
  const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < n;) {
#if defined(__SSE2__)
    // Most texts are largely printable ASCII: up to 16 such bytes at once
    // (8 near the end), each its own unit, A-Z lowered. The 32 bytes stored
    // stay within `out`: the key so far is at most one unit per byte before
    // i, and 16 or more bytes are left (8 or more: 16 bytes stored).
    if (bytes[i] - 0x20u < 0x5Fu && n - i >= 8 && table.ascii_lowers) {
      bool wide;
      __m128i v = byte_runs::Load(bytes + i, n - i, wide);
      const size_t run =
          byte_runs::RunOf(byte_runs::Lanes(byte_runs::InRange(v, 0x20, 0x7E), wide), wide);
      v = _mm_add_epi8(v, _mm_and_si128(byte_runs::InRange(v, 'A', 'Z'), _mm_set1_epi8('a' - 'A')));
      const __m128i zero = _mm_setzero_si128();
      _mm_storeu_si128(reinterpret_cast<__m128i*>(put), _mm_unpacklo_epi8(v, zero));
      if (wide) _mm_storeu_si128(reinterpret_cast<__m128i*>(put + 16), _mm_unpackhi_epi8(v, zero));
      if constexpr (kTell) {
        if (prefix >= i && prefix - i < run)
          prefix_key = static_cast<size_t>(put - out.data()) + (prefix - i) * sizeof(char16_t);
      }
      put += run * sizeof(char16_t);
      i += run;
      continue;
    }
#endif
    if constexpr (kTell) {
      if (i == prefix) prefix_key = static_cast<size_t>(put - out.data());
    }
    char16_t u;
    if (!NextFoldedUnit(single, pair, bytes, n, i, u)) return false;
    std::memcpy(put, &u, sizeof(char16_t));
    put += sizeof(char16_t);
  }
  out.resize(static_cast<size_t>(put - out.data()));
  if constexpr (kTell) {
    if (prefix == n) prefix_key = out.size();
  }
  return true;
}
}  // namespace

void IcuCollation::KeyInto(std::string_view text, std::string& out) const {
  size_t unused = 0;
  if (!KeyByTables<false>(*folded_, text, 0, out, unused)) KeyIntoGeneral(text, out);
}

size_t IcuCollation::KeyIntoTellingPrefix(std::string_view text, size_t prefix,
                                          std::string& out) const {
  size_t prefix_key = std::string_view::npos;
  if (KeyByTables<true>(*folded_, text, prefix, out, prefix_key)) return prefix_key;
  KeyIntoGeneral(text, out);
  return std::string_view::npos;
}

void IcuCollation::KeyIntoGeneral(std::string_view text, std::string& out) const {
  thread_local std::u16string decoded, folded;
  DecodeCp932Distinct(text, decoded);
  const std::vector<char16_t>& table = Folds().single;
  // Folded unit by unit straight into the key, unless a unit needs the
  // whole text's folding.
  out.resize(decoded.size() * sizeof(char16_t));
  for (size_t i = 0; i < decoded.size(); ++i) {
    const char16_t f = table[decoded[i]];
    if (f == kFoldNotSingle) {
      FoldInto(decoded, folded);
      out.resize(folded.size() * sizeof(char16_t));
      if (!out.empty()) std::memcpy(out.data(), folded.data(), out.size());
      return;
    }
    std::memcpy(out.data() + i * sizeof(char16_t), &f, sizeof(char16_t));
  }
}

std::optional<int> IcuCollation::CompareKeyToPrefix(std::string_view key,
                                                    std::string_view prefix) const {
  // The weight table decides at the first unit whose primary weight differs,
  // when every unit up to it has weights. The prefix is decoded unit by unit
  // only that far, as KeyInto decodes it: character by character, so that
  // the units before any character it cannot decode so are the same in the
  // whole text's key. A character folded the slow way, a character cut at
  // the prefix's end, a unit without weights, or the end of either before a
  // difference leave the answer to the whole texts.
  const uint32_t* w = weights_.load(std::memory_order_acquire);
  if (w == nullptr || key.size() % sizeof(char16_t) != 0) return std::nullopt;
  const FoldedCp932& table = *folded_;
  const auto* const bytes = reinterpret_cast<const unsigned char*>(prefix.data());
  const size_t n = prefix.size();
  const size_t units = key.size() / sizeof(char16_t);
  size_t i = 0;
  for (size_t k = 0; k < units && i < n; ++k) {
    char16_t u;
    if (!NextFoldedUnit(table.single, table.pair.data(), bytes, n, i, u)) return std::nullopt;
    char16_t a;
    std::memcpy(&a, key.data() + k * sizeof(char16_t), sizeof(char16_t));
    const uint32_t x = w[a], y = w[u];
    if (x == 0 || y == 0) return std::nullopt;
    if ((x >> 16) != (y >> 16)) return (x >> 16) < (y >> 16) ? -1 : 1;
  }
  return std::nullopt;
}

int IcuCollation::CompareKeys(std::string_view ka, std::string_view kb) const {
  const size_t na = ka.size() / sizeof(char16_t);
  const size_t nb = kb.size() / sizeof(char16_t);
  // Keys are handed over as bytes; their units are read in place when they
  // sit at an even address (as std::string buffers do), else copied once.
  auto aligned = [](std::string_view key) {
    return reinterpret_cast<uintptr_t>(key.data()) % alignof(char16_t) == 0;
  };
  if (aligned(ka) && aligned(kb))
    return CompareUnits(reinterpret_cast<const char16_t*>(ka.data()), na,
                        reinterpret_cast<const char16_t*>(kb.data()), nb);
  auto units = [](std::string_view key, size_t n, std::u16string& scratch) {
    scratch.resize(n);
    if (n != 0) std::memcpy(scratch.data(), key.data(), n * sizeof(char16_t));
    return scratch.data();
  };
  thread_local std::u16string scratch_a, scratch_b;
  return CompareUnits(units(ka, na, scratch_a), na, units(kb, nb, scratch_b), nb);
}

namespace {

// The collation elements of a text, in their 32-bit halves.
void ElementsOf(UCollationElements* elements, const UChar* text, int32_t len,
                std::vector<uint32_t>& out) {
  out.clear();
  UErrorCode err = U_ZERO_ERROR;
  ucol_setText(elements, text, len, &err);
  for (int32_t e; U_SUCCESS(err) && (e = ucol_next(elements, &err)) != UCOL_NULLORDER;)
    out.push_back(static_cast<uint32_t>(e));
  if (U_FAILURE(err)) out.assign(1, 0);  // never equal to a real sequence
}

// The collator's contractions and prefix contexts (a text that is weighed
// as a whole, such as a kana and the Japanese length mark after it), each
// as its text; single code points, not expected there, as texts of one
// unit. Listing them is most of what working the weight table out costs:
// it is done once. False when they could not be read.
bool ContextTexts(const UCollator* collator, std::vector<std::u16string>& out) {
  out.clear();
  UErrorCode err = U_ZERO_ERROR;
  USet* contexts = uset_openEmpty();
  ucol_getContractionsAndExpansions(collator, contexts, nullptr, true, &err);
  bool ok = U_SUCCESS(err);
  std::vector<UChar> text(64);
  const int32_t items = uset_getItemCount(contexts);
  for (int32_t i = 0; i < items && ok; ++i) {
    UChar32 start, end;
    UErrorCode item_err = U_ZERO_ERROR;
    int32_t len = uset_getItem(contexts, i, &start, &end, text.data(),
                               static_cast<int32_t>(text.size()), &item_err);
    if (item_err == U_BUFFER_OVERFLOW_ERROR) {
      text.resize(static_cast<size_t>(len));
      item_err = U_ZERO_ERROR;
      len = uset_getItem(contexts, i, &start, &end, text.data(), len, &item_err);
    }
    if (U_FAILURE(item_err)) {
      ok = false;
    } else if (len == 0) {
      for (UChar32 c = start; c <= end && c < 0x10000; ++c)
        out.emplace_back(1, static_cast<char16_t>(c));
    } else {
      out.emplace_back(reinterpret_cast<const char16_t*>(text.data()), static_cast<size_t>(len));
    }
  }
  uset_close(contexts);
  return ok;
}

// Marks the units that weigh differently in company than alone: for each
// of the collator's `contexts` (ContextTexts), the last unit when the units
// before it keep their own elements there (only the last one's depend on
// what comes before it), else the first one: the elements differ from there
// on, and a comparison by the table stops at the first unit it has no
// weights for. The other units of a contraction keep their weights
// everywhere else (the digit 4, for one, ends a contraction that starts
// with a noncharacter).
void MarkContextUnits(const std::vector<std::u16string>& contexts, UCollationElements* elements,
                      std::vector<bool>& marked) {
  std::vector<uint32_t> whole, head;
  for (const std::u16string& t : contexts) {
    const UChar* text = reinterpret_cast<const UChar*>(t.data());
    const int32_t len = static_cast<int32_t>(t.size());
    ElementsOf(elements, text, len, whole);
    ElementsOf(elements, text, len - 1, head);
    if (len > 1 && whole.size() >= head.size() &&
        std::equal(head.begin(), head.end(), whole.begin())) {
      marked[t.back()] = true;
    } else {
      marked[t.front()] = true;
    }
  }
}

// The context weights (IcuCollation::context_table_) of the collator whose
// weight table is `table`; `by_primary`: the units of the table by the
// primary weight of their element, ascending; `texts`: the collator's
// contexts (ContextTexts).
//
// A unit of `first_level_only` (a unit and the primary weight of the one
// element of its elements that has one) weighs at the first level as the
// unit V of the table with that primary weight, whatever comes before it,
// when the collator finds the two equal at that level.
//
// A unit u not weighed so or by the table gets context weights when every
// context of the collator that holds it ends with it, and every one longer
// than two units has a unit weighed by neither just before it (texts that
// hold such a context are not weighed anyway): then what u weighs depends
// on the unit before it alone. For each context K u with K weighed, the
// text K u must weigh as K's elements and one more element, whose primary
// weight is that of a unit V of the table, and the collator must find K u
// and K V equal at the first level; where either fails, u after K stays
// without weights. False: the collator could not be asked (then there are
// none).
bool ComputeContextWeights(const UCollator* collator, const std::vector<std::u16string>& texts,
                           const std::vector<uint32_t>& table,
                           const std::vector<std::pair<uint32_t, char16_t>>& by_primary,
                           const std::vector<std::pair<char16_t, uint32_t>>& first_level_only,
                           std::vector<uint64_t>& out) {
  out.clear();
  UErrorCode err = U_ZERO_ERROR;
  UCollator* primary_only = ucol_clone(collator, &err);
  if (U_FAILURE(err) || primary_only == nullptr) return false;
  ucol_setStrength(primary_only, UCOL_PRIMARY);
  UCollationElements* elements = ucol_openElements(collator, nullptr, 0, &err);
  if (U_FAILURE(err)) {
    ucol_close(primary_only);
    return false;
  }
  // The unit of the table whose element has the primary weight `primary`.
  auto like = [&](uint32_t primary) -> std::optional<char16_t> {
    const auto it = std::lower_bound(by_primary.begin(), by_primary.end(),
                                     std::pair<uint32_t, char16_t>(primary, 0));
    if (it == by_primary.end() || it->first != primary) return std::nullopt;
    return it->second;
  };
  auto put = [&](char16_t unit, char16_t before, char16_t as) {
    out.push_back(uint64_t{unit} << 48 | uint64_t{before} << 32 | (table[as] & 0xFFFF0000u));
  };
  std::vector<bool> weighed(0x10000, false);
  for (size_t u = 0; u < table.size(); ++u) weighed[u] = table[u] != 0;
  for (const auto& [unit, primary] : first_level_only) {
    const std::optional<char16_t> v = like(primary);
    const UChar u = unit;
    const UChar as = v.value_or(0);
    if (!v || ucol_strcoll(primary_only, &u, 1, &as, 1) != UCOL_EQUAL) continue;
    put(unit, IcuCollation::kAnyBefore, *v);
    weighed[unit] = true;
  }

  std::vector<bool> refused(0x10000, false);
  for (const std::u16string& t : texts) {
    for (size_t k = 0; k + 1 < t.size(); ++k) refused[t[k]] = true;
    if (t.size() == 1 || (t.size() > 2 && weighed[t[t.size() - 2]])) refused[t.back()] = true;
  }
  auto continuation = [](uint32_t ce) { return (ce & 0xC0) == 0xC0; };
  std::vector<uint32_t> whole, head;
  for (const std::u16string& t : texts) {
    if (t.size() != 2 || refused[t[1]] || weighed[t[1]] || !weighed[t[0]]) continue;
    const UChar* pair = reinterpret_cast<const UChar*>(t.data());
    ElementsOf(elements, pair, 2, whole);
    ElementsOf(elements, pair, 1, head);
    if (whole.size() <= head.size() || !std::equal(head.begin(), head.end(), whole.begin()))
      continue;
    const size_t more = whole.size() - head.size();
    const uint32_t* ce = whole.data() + head.size();
    if (more > 2 || continuation(ce[0]) || (more == 2 && !continuation(ce[1]))) continue;
    const uint32_t primary = (ce[0] & 0xFFFF0000u) | (more == 2 ? ce[1] >> 16 : 0);
    if (primary == 0) continue;
    const std::optional<char16_t> v = like(primary);
    if (!v) continue;
    const UChar as_like[2] = {pair[0], *v};
    if (ucol_strcoll(primary_only, pair, 2, as_like, 2) != UCOL_EQUAL) continue;
    put(t[1], t[0], *v);
  }
  ucol_closeElements(elements);
  ucol_close(primary_only);
  std::sort(out.begin(), out.end());
  return true;
}

}  // namespace

// The collator compares two texts' collation elements level by level: all
// primary weights first, then the secondary, then the tertiary ones. A unit
// with exactly one collation element of its own, whatever surrounds it,
// contributes exactly that element, so texts of such units compare as the
// sequences of their units' weights. The table keeps the weights as dense
// ranks (their order is all that matters) and is checked against the
// collator before it is used: every two units next to each other in the
// table's order, alone and as pairs of two, must compare as the collator
// compares them, or there is no table.
void IcuCollation::BuildWeights(const UCollator* collator) const {
  std::vector<uint32_t> table;
  std::vector<uint64_t> contexts;
  if (ComputeWeightTable(collator, table, contexts))
    UseWeights(std::move(table), std::move(contexts));
}

void IcuCollation::UseWeights(std::vector<uint32_t> table, std::vector<uint64_t> contexts) const {
  weight_table_ = std::move(table);  // the buffer stays where it is
  context_table_ = std::move(contexts);
  weights_.store(weight_table_.data(), std::memory_order_release);
}

bool IcuCollation::ComputeWeightTable(const UCollator* collator, std::vector<uint32_t>& out,
                                      std::vector<uint64_t>& contexts) {
  // Only the plain three levels compare as weight sequences: numeric
  // ordering, a case level, shifted (ignorable) punctuation, backwards
  // secondary weights and case first all compare otherwise.
  const std::pair<UColAttribute, UColAttributeValue> plain[] = {
      {UCOL_NUMERIC_COLLATION, UCOL_OFF},
      {UCOL_CASE_LEVEL, UCOL_OFF},
      {UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE},
      {UCOL_FRENCH_COLLATION, UCOL_OFF},
      {UCOL_CASE_FIRST, UCOL_OFF},
      {UCOL_STRENGTH, UCOL_TERTIARY}};
  for (const auto& [attribute, value] : plain) {
    UErrorCode err = U_ZERO_ERROR;
    if (ucol_getAttribute(collator, attribute, &err) != value || U_FAILURE(err)) return false;
  }
  const FoldedCp932& folded = FoldedTable();
  // The units a key can hold: what the code page's characters fold to.
  std::vector<bool> candidate(0x10000, false);
  for (char16_t u : folded.single)
    if (u != kSlow) candidate[u] = true;
  for (char16_t u : folded.pair)
    if (u != kSlow) candidate[u] = true;

  struct Weights {
    char16_t unit;
    uint16_t secondary;
    uint16_t tertiary;
    std::string primary;       // the unit's sort key at the first level
    uint32_t element_primary;  // the primary weight of its element
  };
  std::vector<Weights> units;
  UErrorCode err = U_ZERO_ERROR;
  // Primary weights are compared after the collator's script reordering,
  // which the elements do not show: they are ordered by the units' sort keys
  // at the first level instead (a sort key orders as the collator does).
  UCollator* primary_only = ucol_clone(collator, &err);
  if (U_FAILURE(err) || primary_only == nullptr) return false;
  ucol_setStrength(primary_only, UCOL_PRIMARY);
  UCollationElements* elements = ucol_openElements(collator, nullptr, 0, &err);
  std::vector<std::u16string> context_texts;
  if (U_FAILURE(err) || !ContextTexts(collator, context_texts)) {
    if (U_SUCCESS(err)) ucol_closeElements(elements);
    ucol_close(primary_only);
    return false;
  }
  std::vector<bool> in_context(0x10000, false);
  MarkContextUnits(context_texts, elements, in_context);
  std::vector<uint8_t> sort_key(64);
  // Elements come as 32-bit halves: the upper half of the primary weight,
  // the upper bytes of the secondary and tertiary weights, then, marked as
  // a continuation, the lower ones. The tertiary weights' case bits are not
  // compared at this strength.
  auto continuation = [](uint32_t ce) { return (ce & 0xC0) == 0xC0; };
  std::vector<uint32_t> ces;
  // Units of one element with a primary weight and then only elements
  // without one (a kana with a voicing mark), by that weight: the table has
  // no room for their lower levels, but at the first level each weighs as
  // that element alone.
  std::vector<std::pair<char16_t, uint32_t>> first_level_only;
  for (uint32_t u = 0; u < 0x10000; ++u) {
    if (!candidate[u] || in_context[u] || U_IS_SURROGATE(u) ||
        u_getCombiningClass(static_cast<UChar32>(u)) != 0)
      continue;
    const UChar unit = static_cast<UChar>(u);
    // One element, in one half or in two (a failure gives a single zero,
    // which is ignorable below).
    ElementsOf(elements, &unit, 1, ces);
    const size_t rest = ces.size() >= 2 && continuation(ces[1]) ? 2 : 1;
    if (ces.size() > rest && !continuation(ces[0])) {
      const uint32_t primary = (ces[0] & 0xFFFF0000u) | (rest == 2 ? ces[1] >> 16 : 0);
      if (primary != 0 && std::all_of(ces.begin() + static_cast<ptrdiff_t>(rest), ces.end(),
                                      [](uint32_t half) { return (half & 0xFFFF0000u) == 0; }))
        first_level_only.emplace_back(static_cast<char16_t>(u), primary);
    }
    if (ces.empty() || ces.size() > 2 || continuation(ces[0]) ||
        (ces.size() == 2 && !continuation(ces[1])))
      continue;
    const uint32_t ce[2] = {ces[0], ces.size() == 2 ? ces[1] : 0};
    if ((ce[0] & 0xFFFF0000u) == 0 && (ce[1] >> 16) == 0) continue;  // ignorable at the first level
    int32_t key_len = ucol_getSortKey(primary_only, &unit, 1, sort_key.data(),
                                      static_cast<int32_t>(sort_key.size()));
    if (key_len > static_cast<int32_t>(sort_key.size())) {
      sort_key.resize(static_cast<size_t>(key_len));
      key_len = ucol_getSortKey(primary_only, &unit, 1, sort_key.data(), key_len);
    }
    if (key_len <= 0) continue;
    units.push_back(
        Weights{static_cast<char16_t>(u),
                static_cast<uint16_t>(((ce[0] >> 8) & 0xFF) << 8 | ((ce[1] >> 8) & 0xFF)),
                static_cast<uint16_t>((ce[0] & 0x3F) << 8 | (ce[1] & 0x3F)),
                std::string(sort_key.begin(), sort_key.begin() + key_len),
                (ce[0] & 0xFFFF0000u) | ce[1] >> 16});
  }
  ucol_closeElements(elements);
  ucol_close(primary_only);
  if (units.empty()) return false;

  // Dense ranks of each level's weights.
  auto ranks = [&](auto weight_of, size_t limit, std::vector<uint32_t>& out) {
    using Value = std::decay_t<decltype(weight_of(units[0]))>;
    std::vector<Value> values;
    for (const Weights& w : units) values.push_back(weight_of(w));
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    if (values.size() > limit) return false;
    out.clear();
    for (const Weights& w : units)
      out.push_back(static_cast<uint32_t>(
          std::lower_bound(values.begin(), values.end(), weight_of(w)) - values.begin()));
    return true;
  };
  std::vector<uint32_t> primary, secondary, tertiary;
  if (!ranks([](const Weights& w) -> const std::string& { return w.primary; }, 0xFFFF, primary) ||
      !ranks([](const Weights& w) { return uint32_t{w.secondary}; }, 0x100, secondary) ||
      !ranks([](const Weights& w) { return uint32_t{w.tertiary}; }, 0x100, tertiary))
    return false;
  std::vector<uint32_t> table(0x10000, 0);
  for (size_t i = 0; i < units.size(); ++i)
    table[units[i].unit] = (primary[i] + 1) << 16 | secondary[i] << 8 | tertiary[i];

  // The check against the collator.
  std::vector<char16_t> order;
  for (const Weights& w : units) order.push_back(w.unit);
  std::sort(order.begin(), order.end(), [&](char16_t x, char16_t y) {
    return table[x] != table[y] ? table[x] < table[y] : x < y;
  });
  bool agrees = true;
  auto check = [&](const char16_t* x, size_t nx, const char16_t* y, size_t ny) {
    int by_table;
    if (!CompareByWeights(table.data(), x, nx, y, ny, by_table)) return false;
    UCollationResult r =
        ucol_strcoll(collator, reinterpret_cast<const UChar*>(x), static_cast<int32_t>(nx),
                     reinterpret_cast<const UChar*>(y), static_cast<int32_t>(ny));
    int by_collator = r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
    if (by_collator == 0) by_collator = Sign(std::u16string_view(x, nx).compare({y, ny}));
    return by_table == by_collator;
  };
  for (size_t i = 1; i < order.size() && agrees; ++i) {
    const char16_t x = order[i - 1], y = order[i];
    const char16_t xy[2] = {x, y}, yx[2] = {y, x};
    agrees = check(&x, 1, &y, 1) && check(&y, 1, &x, 1) && check(xy, 2, yx, 2);
  }
  if (!agrees) return false;
  // A unit by the primary weight of its element: the unit an element of
  // that weight elsewhere weighs as at the first level.
  std::vector<std::pair<uint32_t, char16_t>> by_primary;
  for (const Weights& w : units) by_primary.emplace_back(w.element_primary, w.unit);
  std::sort(by_primary.begin(), by_primary.end());
  if (!ComputeContextWeights(collator, context_texts, table, by_primary, first_level_only,
                             contexts))
    contexts.clear();
  out = std::move(table);
  return true;
}

bool IcuCollation::CompareByWeights(const uint32_t* w, const char16_t* a, size_t na,
                                    const char16_t* b, size_t nb, int& result) {
  const size_t n = std::min(na, nb);
  // Primary weights, up to the first difference. A unit equal in both texts
  // weighs the same in both; it only has to be one the table answers for.
  size_t same = 0;
  for (; same < n && a[same] == b[same]; ++same)
    if (w[a[same]] == 0) return false;
  for (size_t i = same; i < n; ++i) {
    const uint32_t x = w[a[i]], y = w[b[i]];
    if (x == 0 || y == 0) return false;
    if ((x >> 16) != (y >> 16)) {
      result = (x >> 16) < (y >> 16) ? -1 : 1;
      return true;
    }
  }
  if (na != nb) {
    // The longer text has one more primary weight there.
    if (w[na > nb ? a[n] : b[n]] == 0) return false;
    result = na < nb ? -1 : 1;
    return true;
  }
  for (size_t i = 0; i < n; ++i) {
    const uint32_t x = (w[a[i]] >> 8) & 0xFF, y = (w[b[i]] >> 8) & 0xFF;
    if (x != y) {
      result = x < y ? -1 : 1;
      return true;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const uint32_t x = w[a[i]] & 0xFF, y = w[b[i]] & 0xFF;
    if (x != y) {
      result = x < y ? -1 : 1;
      return true;
    }
  }
  // Equal to the collator: the units decide, as on the collator's way.
  result = Sign(std::u16string_view(a, na).compare(std::u16string_view(b, nb)));
  return true;
}

// A first difference of primary ranks decides, as in CompareByWeights, and
// so does the end of one text where the other goes on with a unit the
// table weighs; texts whose primary ranks are all equal are left to the
// lower levels.
bool IcuCollation::GroupWeights(std::string_view key, size_t group, uint64_t& out) const {
  const uint32_t* w = weights_.load(std::memory_order_acquire);
  if (w == nullptr || key.size() % sizeof(char16_t) != 0) return false;
  const size_t units = key.size() / sizeof(char16_t);
  uint64_t packed = 0;
  for (size_t i = 4 * group; i < 4 * group + 4; ++i) {
    uint32_t primary = 0;
    if (i < units) {
      char16_t u;
      std::memcpy(&u, key.data() + i * sizeof(char16_t), sizeof(char16_t));
      const uint32_t x = w[u];
      if (x == 0) return GroupWeightsInContext(key.data(), units, group, out);
      primary = x >> 16;
    }
    packed = packed << 16 | primary;
  }
  out = packed;
  return true;
}

bool IcuCollation::GroupWeightsInContext(const char* key, size_t units, size_t group,
                                         uint64_t& out) const {
  const uint32_t* w = weights_.load(std::memory_order_relaxed);
  auto unit_at = [&](size_t i) {
    char16_t u;
    std::memcpy(&u, key + i * sizeof(char16_t), sizeof(char16_t));
    return u;
  };
  uint64_t packed = 0;
  for (size_t i = 4 * group; i < 4 * group + 4; ++i) {
    uint32_t x = 0;
    if (i < units) {
      const char16_t u = unit_at(i);
      x = w[u];
      // Else weighed by the unit before it, if at all.
      if (x == 0 && (x = ContextPrimary(i == 0 ? kAnyBefore : unit_at(i - 1), u)) == 0)
        return false;
    }
    packed = packed << 16 | x >> 16;
  }
  out = packed;
  return true;
}

std::string UserCollationLocale() {
  const char* value = nullptr;
  for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') {
      value = v;
      break;
    }
  }
  if (value == nullptr) return "ja";
  std::string locale(value);
  // "ja_JP.UTF-8@mod" -> "ja_JP"
  size_t cut = locale.find_first_of(".@");
  if (cut != std::string::npos) locale.resize(cut);
  if (locale.empty() || locale == "C" || locale == "POSIX") return "ja";
  return locale;
}

}  // namespace extmerge::posix
