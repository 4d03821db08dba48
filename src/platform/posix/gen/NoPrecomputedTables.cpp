// No tables: for the program that computes the tables themselves.
#include "platform/posix/PrecomputedTables.h"

namespace extmerge::posix {

const PrecomputedWeights kPrecomputedWeights = {"", 0, nullptr, nullptr, 0, nullptr};
const PrecomputedFolds kPrecomputedFolds = {"",      0,       nullptr, nullptr, 0,
                                            nullptr, nullptr, 0,       nullptr, nullptr};

}  // namespace extmerge::posix
