// The user-locale comparison of the posix layer, on ICU.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Platform.h"

struct UCollator;

namespace extmerge::posix {

// Compares code page 932 texts: both are decoded (bytes without a character
// become distinct private-use code points), case folded, and compared with
// ICU's collator for `locale` at tertiary strength, so that kana type and
// width stay significant. Texts the collator finds equal are ordered by their
// folded UTF-16 units, so only texts equal ignoring case compare equal.
//
// Once a run has compared enough texts, texts of characters that the
// collator weighs one by one (no contraction, no context, one collation
// element) compare by a table of their weights, level by level, as the
// collator itself does: the table is taken from the collator's own answers
// and checked against them, and it is only built for collators whose levels
// are the plain three (no numeric ordering, case level, shifted or
// backwards weights, case first). Every other text goes to the collator.
// When many comparisons are announced, the table is built at once on a
// thread of its own, and the comparisons use it from when it is ready.
struct FoldedCp932;

class IcuCollation : public Collation {
 public:
  // The comparisons a run makes through the collator before it builds the
  // weight table: building costs about as much as some hundred thousand
  // comparisons, which small runs never make.
  static constexpr uint32_t kWeightsAfter = 200000;

  // `shortcut` off leaves every comparison to the collator (tests use it to
  // check the weight table against it). `weights_after`: comparisons before
  // the weight table is built (0: at once). `precomputed`: a collator that is
  // the one the program's built-in table was computed for takes that table
  // at once (off: the table is built as for any other collator).
  explicit IcuCollation(const std::string& locale, bool shortcut = true,
                        uint32_t weights_after = kWeightsAfter, bool precomputed = true);
  ~IcuCollation() override;
  IcuCollation(const IcuCollation&) = delete;
  IcuCollation& operator=(const IcuCollation&) = delete;

  int Compare(std::string_view a, std::string_view b) const override;
  std::string Key(std::string_view text) const override;
  // The key is the case-folded text.
  bool IgnoresCatalogueCase() const override { return true; }
  void KeyInto(std::string_view text, std::string& out) const override;
  // Known where every character of text folds to one unit by the tables:
  // then each character's unit is its own, wherever it stands.
  size_t KeyIntoTellingPrefix(std::string_view text, size_t prefix,
                              std::string& out) const override;
  int CompareKeys(std::string_view ka, std::string_view kb) const override;
  std::optional<int> CompareKeyToPrefix(std::string_view key,
                                        std::string_view prefix) const override;
  void ExpectManyComparisons() const override;
  // From the weight table, once built: the primary ranks of the group's
  // units (all above 0), where the table weighs every one of them.
  bool GroupWeights(std::string_view key, size_t group, uint64_t& out) const override;
  // Is the weight table built and in use (the collator allowed it)?
  bool HasWeightTable() const { return weights_.load(std::memory_order_acquire) != nullptr; }
  // The weight table in use (empty: none yet).
  std::vector<uint32_t> WeightTable() const;
  // The context weights in use with it (see context_table_).
  std::vector<uint64_t> ContextWeights() const;
  // In the context weights: whatever unit comes before, if any (no key
  // holds this noncharacter).
  static constexpr char16_t kAnyBefore = 0xFFFF;

  // Sets a freshly opened collator up as this class compares with it.
  static void PrepareCollator(UCollator* collator);
  // The weight table of `collator` (see weight_table_) and its context
  // weights (see context_table_), worked out from its answers; false when
  // the collator does not compare as a table can.
  static bool ComputeWeightTable(const UCollator* collator, std::vector<uint32_t>& out,
                                 std::vector<uint64_t>& contexts);
  // A text that is the same for two runs exactly when their ICU decodes
  // and folds texts alike: its version, Unicode version and data version.
  static std::string TextIdentity();
  // The folding tables in use: every unit's full case folding (0xFFFF:
  // not one unit), then code page 932's bytes and byte pairs decoded and
  // folded (256 entries by byte, then 65536 by lead * 256 + trail; 0xFFFF:
  // not one unit).
  static void FoldTablesInUse(std::vector<char16_t>& folds, std::vector<char16_t>& cp932);
  // Are the tables in use the program's built-in ones?
  static bool FoldTablesBuiltIn();
  // The same tables worked out from ICU's answers.
  static void ComputeFoldTables(std::vector<char16_t>& folds, std::vector<char16_t>& cp932);
  // A text that is the same for two collators exactly when they compare
  // alike: TextIdentity, then the collator's version, locale, rules and
  // settings.
  static std::string CollatorIdentity(const UCollator* collator);

 private:
  int CompareGeneral(std::string_view a, std::string_view b) const;
  // KeyInto by decoding and folding the whole text (any text).
  void KeyIntoGeneral(std::string_view text, std::string& out) const;
  int CompareFolded(const std::u16string& a, const std::u16string& b) const;
  int CompareUnits(const char16_t* a, size_t na, const char16_t* b, size_t nb) const;
  // The answer by the weight table `w`; false when a character of either
  // text is not in it, or the answer lies past one that is not.
  static bool CompareByWeights(const uint32_t* w, const char16_t* a, size_t na, const char16_t* b,
                               size_t nb, int& result);
  // Builds the table with `collator` (collator_ or a copy of it owned by
  // the building thread).
  void BuildWeights(const UCollator* collator) const;
  // Puts `table` and its context weights in use (once, under weights_once_).
  void UseWeights(std::vector<uint32_t> table, std::vector<uint64_t> contexts) const;
  // GroupWeights of a key of `units` units where one of the group's is not
  // in the table (which is in use). Never inlined, and told little:
  // GroupWeights then keeps no registers of its own.
  [[gnu::noinline]] bool GroupWeightsInContext(const char* key, size_t units, size_t group,
                                               uint64_t& out) const;
  // The primary weight (as the table holds it) of `unit` after `before`
  // (kAnyBefore at a key's start), from the context weights; 0 where they
  // have none.
  uint32_t ContextPrimary(char16_t before, char16_t unit) const;
  // Takes the built-in table when it is this collator's; true when taken.
  bool TakePrecomputed();

  // The collator for the calling thread: an ICU collator serves one thread
  // at a time, and the two sides of a parallel merge compare at once.
  const UCollator* CollatorHere() const;

  UCollator* collator_ = nullptr;
  std::thread::id owner_;  // the thread collator_ serves
  uint64_t serial_ = 0;
  // Code page 932 decoded and folded, one lookup per character (shared by
  // every collation; looked up once here rather than at every key).
  const FoldedCp932* folded_ = nullptr;
  // By UTF-16 unit: primary rank << 16 | secondary rank << 8 | tertiary
  // rank; 0 for a unit the table does not answer for. Set once built.
  mutable std::vector<uint32_t> weight_table_;
  // The first-level weights of units the table has none for: units that
  // weigh by the unit before them (the Japanese length mark: as the vowel
  // of the kana before it), for each unit before them that is weighed, and
  // units whose lower levels the table cannot hold (a kana with a voicing
  // mark: as the kana without it), after kAnyBefore. Each is unit << 48 |
  // unit before << 32 | primary rank + 1 << 16, ascending. Set with the
  // table, before it is published.
  mutable std::vector<uint64_t> context_table_;
  mutable std::atomic<const uint32_t*> weights_{nullptr};
  mutable std::atomic<uint32_t> slow_compares_{0};
  mutable std::once_flag weights_once_;
  // The thread building the table, once many comparisons were announced;
  // the comparisons meanwhile go to the collator without waiting for it.
  mutable std::thread builder_;
  mutable std::atomic<bool> building_apart_{false};
  uint32_t weights_after_ = kWeightsAfter;
  bool use_weights_ = false;
};

// The ICU locale of the user's collation settings: LC_ALL, LC_COLLATE, then
// LANG; Japanese when none is set or it is the C/POSIX locale.
std::string UserCollationLocale();

}  // namespace extmerge::posix
