/*
 * Checks that MakeNonDumpable clears the process's dumpable flag and sets both core size limits to
 * zero; a forked child makes the call and reports through its exit status.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a child, so the test process itself stays debuggable.
TEST(MakeNonDumpable, LeavesNoCoreAndNoDumpableProcess) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool made = quarn::platform::MakeNonDumpable();
        struct rlimit core {};
        ::getrlimit(RLIMIT_CORE, &core);
        // With the hard limit at 0 as well, an unprivileged process cannot raise the soft one
        // again.
        bool ok = made && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 && core.rlim_cur == 0 &&
                  core.rlim_max == 0;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
