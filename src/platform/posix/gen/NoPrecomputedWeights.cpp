// No table: for the program that computes the table itself.
#include "platform/posix/PrecomputedWeights.h"

namespace extmerge::posix {

const PrecomputedWeights kPrecomputedWeights = {"", 0, nullptr, nullptr};

}  // namespace extmerge::posix
