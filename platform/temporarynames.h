#pragma once

#include <string>

namespace quarn::platform {

// Named temporaries are "." + the target's name + ".quarn-" + kTemporarySuffixLength characters
// of [a-z0-9]. The shape alone never proves a file is ours: see leftovers.h.
inline constexpr std::size_t kTemporarySuffixLength = 8;

// The start of every temporary's name for a target. A long target name is shortened so that the
// whole name fits NAME_MAX, and never inside a UTF-8 sequence, which vfat and exFAT would refuse.
std::string TemporaryPrefix(const std::string& targetName);
// kTemporarySuffixLength random characters of the temporaries' alphabet.
std::string RandomSuffix();
// Whether `name` has the shape of a temporary of ours, for any target.
bool HasTemporaryShape(const char* name);

}  // namespace quarn::platform
