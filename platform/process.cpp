#include "platform/process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace quarn::platform {

bool MakeNonDumpable() {
    // Without the core limit a crash handler that re-enables dumping would still write one.
    struct rlimit noCore {};
    bool coreOff = ::setrlimit(RLIMIT_CORE, &noCore) == 0;
    bool dumpableOff = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return coreOff && dumpableOff;
}

bool HoldClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is this one: those below it are open by now.
        const int held = ::open("/dev/null", O_RDWR);
        if (held < 0) return false;
        if (held != fd) {
            ::close(held);
            return false;
        }
    }
    return true;
}

}  // namespace quarn::platform
