#include "package/archivename.h"

namespace quarn::package {

std::string ProposeArchiveName(std::string_view packagePath) {
    std::size_t slash = packagePath.rfind('/');
    std::size_t dot = packagePath.rfind('.');
    if (slash == std::string_view::npos || dot == std::string_view::npos || dot <= slash + 1) {
        return {};
    }
    return std::string(packagePath.substr(slash + 1, dot - slash - 1)) + ".zip";
}

}  // namespace quarn::package
