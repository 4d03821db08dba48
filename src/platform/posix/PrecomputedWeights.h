// A weight table of the collation computed when the program was built: the
// collator's answers are the same wherever the same ICU opens the same
// collator, so a run whose collator is that one takes the table as it is
// instead of working it out again from the collator, which costs more than
// the rest of a small run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace extmerge::posix {

struct PrecomputedWeights {
  // IcuCollation::CollatorIdentity of the collator the table is for; empty:
  // no table.
  const char* identity;
  size_t count;
  // The units the table answers for, ascending, and their weights.
  const uint16_t* units;
  const uint32_t* weights;
};

// Generated at build time (gen/WeightGen.cpp).
extern const PrecomputedWeights kPrecomputedWeights;

}  // namespace extmerge::posix
