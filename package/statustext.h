#pragma once

#include "package/outcome.h"

namespace quarn::package {

// The status text people are shown for an outcome (UTF-8), the same in the dialog and on the
// command line; empty for one without a text (a job that was stopped).
const char* StatusText(Outcome outcome);

}  // namespace quarn::package
