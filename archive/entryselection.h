#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archive/entrylist.h"
#include "package/outcome.h"

namespace quarn::archive {

// Whether `pattern` takes the entry named `name` (the name as the listing shows it): the name
// itself, a folder that takes everything below it, or a shell glob ("*", "?", "[a-z]", "[!x]",
// "\*") in which no wildcard crosses a "/". Trailing slashes count for nothing on either side,
// so "keys" and "keys/" both take the folder "keys/" and what is in it. Wildcards stand for
// characters, not bytes, where the name is UTF-8.
bool PatternTakes(std::string_view pattern, std::string_view name);

// Which entries the patterns take: chosen[i] for entries[i]. Every pattern must take at least
// one entry; the first that takes none is Outcome::NoMatch, with failure naming it, so that a
// mistyped name is never a silent success.
Outcome SelectEntries(const std::vector<EntryInfo>& entries,
                      const std::vector<std::string>& patterns, std::vector<bool>& chosen,
                      package::Failure& failure);

}  // namespace quarn::archive
