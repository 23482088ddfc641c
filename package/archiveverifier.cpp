#include "package/archiveverifier.h"

#include <algorithm>

namespace quarn::package {

namespace {

// Enough to see what kind of entries they are; a line with thousands of names helps nobody.
constexpr std::size_t kNamesShown = 3;

}  // namespace

std::string DescribeUnverified(const std::vector<UnverifiedEntry>& entries) {
    std::string text;
    const std::size_t shown = std::min(entries.size(), kNamesShown);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) text += ", ";
        text += entries[i].name + " (" + entries[i].reason + ")";
    }
    if (entries.size() > shown) text += " and " + std::to_string(entries.size() - shown) + " more";
    return text;
}

}  // namespace quarn::package
