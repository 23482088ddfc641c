#include "package/archivename.h"

#include <limits.h>
#include <stdlib.h>

#include <cwchar>

namespace quarn::package {
namespace {

struct LastSeparators {
    std::size_t slash = std::string_view::npos;
    std::size_t dot = std::string_view::npos;
};

// Walks the path as characters of the locale's multibyte encoding, so a byte inside a character
// is never taken for '/' or '.'. A byte that starts no valid character stands for itself: names
// on disk need not be valid in the locale's encoding.
LastSeparators FindLastSeparators(std::string_view path) {
    LastSeparators found;
    std::mbstate_t state{};
    std::size_t i = 0;
    while (i < path.size()) {
        wchar_t character = 0;
        std::size_t length = std::mbrtowc(&character, path.data() + i, path.size() - i, &state);
        if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
            state = std::mbstate_t{};
            character = 0;
            length = 1;
        } else if (length == 0) {
            length = 1;  // an embedded NUL byte
        }
        if (character == L'/') found.slash = i;
        if (character == L'.') found.dot = i;
        i += length;
    }
    return found;
}

}  // namespace

std::string ProposeArchiveName(std::string_view packagePath) {
    const LastSeparators last = FindLastSeparators(packagePath);
    if (last.slash == std::string_view::npos || last.dot == std::string_view::npos ||
        last.dot <= last.slash + 1) {
        return {};
    }
    return std::string(packagePath.substr(last.slash + 1, last.dot - last.slash - 1)) + ".zip";
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

std::string RealFolderOf(const std::string& packagePath) {
    const std::size_t slash = packagePath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : packagePath.substr(0, slash);
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) != nullptr) return resolved;
    return folder;
}

}  // namespace quarn::package
