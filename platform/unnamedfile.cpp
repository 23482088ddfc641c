#include "platform/unnamedfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace quarn::platform {
namespace {

// Whether an unnamed file can be given a name by a process without the privilege to link by
// descriptor: only through /proc. Asked once per process.
bool ProcFdUsable(int fd) {
    static std::atomic<int> usable{-1};
    int known = usable.load();
    if (known >= 0) return known == 1;
    std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    struct stat info {};
    bool works = ::lstat(procPath.c_str(), &info) == 0;
    usable.store(works ? 1 : 0);
    return works;
}

}  // namespace

UniqueFd CreateUnnamedFile(int folder, bool& unavailable, int& code) {
    UniqueFd file(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!file) {
        code = errno;
        unavailable = code == EOPNOTSUPP || code == EISDIR || code == EINVAL;
        return file;
    }
    // The file is only ever given a name through /proc (or by a privileged linkat): without
    // /proc an unnamed file could not be put in place, so take a named one from the start.
    if (::geteuid() != 0 && !ProcFdUsable(file.get())) {
        file.reset();
        unavailable = true;
    }
    return file;
}

// By the file's descriptor where the process may (it takes the privilege to read any folder),
// else through /proc; the way that worked is tried first next time.
int LinkUnnamedFile(int file, int folder, const char* name) {
    static std::atomic<bool> direct{true};
    if (direct.load()) {
        if (::linkat(file, "", folder, name, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT) return -1;  // ENOENT: the privilege is missing
    }
    std::string procPath = "/proc/self/fd/" + std::to_string(file);
    if (::linkat(AT_FDCWD, procPath.c_str(), folder, name, AT_SYMLINK_FOLLOW) != 0) return -1;
    direct.store(false);
    return 0;
}

}  // namespace quarn::platform
