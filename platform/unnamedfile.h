#pragma once

#include "platform/uniquefd.h"

namespace quarn::platform {

// An unnamed file (O_TMPFILE) in the folder, mode 0600, which vanishes with its descriptor until
// it is given a name. Empty, with `unavailable`, where the file system has none or where this
// process could not name one (no privilege to link by descriptor and no /proc); empty, with the
// errno in `code`, when the folder refused.
UniqueFd CreateUnnamedFile(int folder, bool& unavailable, int& code);

// Gives an unnamed file the name `name` in the folder; never replaces anything there. 0, or -1
// with errno.
int LinkUnnamedFile(int file, int folder, const char* name);

}  // namespace quarn::platform
