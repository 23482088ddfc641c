/*
 * Keeps one scratch folder for the process and moves whole byte strings to and from files.
 */
#include "fuzz/harnessfiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quarn::fuzz {

const testsupport::TempDir& ScratchFolder() {
    static const testsupport::TempDir folder =
        ::access("/dev/shm", W_OK) == 0 ? testsupport::TempDir("/dev/shm") : testsupport::TempDir();
    return folder;
}

void WriteWhole(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    // A write may take fewer bytes than asked, so the rest goes round again.
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written <= 0) std::abort();
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
}

bool ReadWhole(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    // An empty file sets the fail bit on content alone, so it still yields true and empty bytes.
    content << in.rdbuf();
    bytes = content.str();
    return true;
}

}  // namespace quarn::fuzz
