// Tables of the collation computed when the program was built. What ICU
// answers is the same wherever the same ICU (and, for the collator, the same
// collator) answers, so a run that finds the ones the tables were computed
// from takes them as they are instead of working them out again, which
// costs more than the rest of a small run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace extmerge::posix {

// The weight table of one collator.
struct PrecomputedWeights {
  // IcuCollation::CollatorIdentity of the collator the table is for; empty:
  // no table.
  const char* identity;
  size_t count;
  // The units the table answers for, ascending, and their weights.
  const uint16_t* units;
  const uint32_t* weights;
  // Its context weights (IcuCollation::context_table_).
  size_t context_count;
  const uint64_t* contexts;
};

// The case folding of every code unit and the folded decoding of code page
// 932 (single bytes and byte pairs), as IcuCollation keeps them.
struct PrecomputedFolds {
  // IcuCollation::TextIdentity of the ICU they come from; empty: none.
  const char* identity;
  // The units whose entry is not the unit itself, and their entries.
  size_t fold_count;
  const uint16_t* fold_units;
  const uint16_t* fold_values;
  // The code page's entries that decode and fold to one unit (a byte b at
  // b, a pair at 256 + lead * 256 + trail), and their units.
  size_t cp932_count;
  const uint32_t* cp932_at;
  const uint16_t* cp932_units;
  // The code page's entries that decode to one unit, laid out the same way
  // (not folded), and their units.
  size_t decode_count;
  const uint32_t* decode_at;
  const uint16_t* decode_units;
};

// Puts `count` entries of a code page table, laid out as PrecomputedFolds
// lays them (a byte b at b, a pair at 256 + lead * 256 + trail), into a
// table by byte (`single`, 256 entries) and one by pair (`pair`, by lead *
// 256 + trail).
inline void FillCodePageTable(size_t count, const uint32_t* at, const uint16_t* units,
                              char16_t* single, char16_t* pair) {
  for (size_t i = 0; i < count; ++i) (at[i] < 256 ? single[at[i]] : pair[at[i] - 256]) = units[i];
}

// Generated at build time (gen/WeightGen.cpp).
extern const PrecomputedWeights kPrecomputedWeights;
extern const PrecomputedFolds kPrecomputedFolds;

}  // namespace extmerge::posix
