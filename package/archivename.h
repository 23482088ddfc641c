#pragma once

#include <string>
#include <string_view>

namespace quarn::package {

// The archive name proposed for a package path: its file name without the last extension, plus
// ".zip". Empty when the path has no folder part, or its file name has no dot after its first
// character. The path is read in the encoding of the thread's locale (LC_CTYPE).
std::string ProposeArchiveName(std::string_view packagePath);

// `name` in `folder`, with one slash between them.
std::string JoinPath(const std::string& folder, const std::string& name);

// The folder that holds the package, as the kernel finds it: "lnk/../site.qn" is in the parent
// of the link's target, not in ".". The folder as written when it cannot be resolved (then
// opening the package tells why).
std::string RealFolderOf(const std::string& packagePath);

}  // namespace quarn::package
