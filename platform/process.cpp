#include "platform/process.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace quarn::platform {

bool MakeNonDumpable() {
    // Without the core limit a crash handler that re-enables dumping would still write one.
    struct rlimit noCore {};
    bool coreOff = ::setrlimit(RLIMIT_CORE, &noCore) == 0;
    bool dumpableOff = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return coreOff && dumpableOff;
}

}  // namespace quarn::platform
