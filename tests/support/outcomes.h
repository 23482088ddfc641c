#pragma once

#include <ostream>

#include "package/outcome.h"

namespace quarn {

// Failed expectations name the outcome by its number, as the log and quarn-cli do.
inline void PrintTo(Outcome outcome, std::ostream* out) {
    *out << "Outcome " << CodeOf(outcome);
}

}  // namespace quarn

using quarn::Outcome;
using quarn::Result;
