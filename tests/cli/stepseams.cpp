// quarn-cli as the tests run it where a file step must fail or the process must die at an exact
// moment: the same command line, linked with the fault seams, set from the environment before
// main starts. Only the test build has this program.
//   QUARN_TEST_FILE_SYSTEM=ext4|named|vfat   what the file system lacks: nothing; unnamed files;
//                                            unnamed files, renameat2 flags and hard links
//   QUARN_TEST_KILL_AT=STEP:N                SIGKILL as STEP begins for the Nth time
//   QUARN_TEST_FAIL_AT=STEP:ERRNO[:AFTER]    STEP fails with ERRNO (after AFTER bytes or calls)
//   QUARN_TEST_RUN_AT=STEP:N                 runs the shell command QUARN_TEST_RUN as STEP
//                                            begins for the Nth time; the step waits for it
// STEP is a name of kStepNames.

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/filefaults.h"
#include "tests/support/filesystemkinds.h"

namespace {

namespace faults = quarn::platform::faults;
using faults::FileStep;

struct StepName {
    const char* name;
    FileStep step;
};

constexpr StepName kStepNames[] = {
    {"open-input", FileStep::kOpenInput},
    {"lock", FileStep::kLock},
    {"read", FileStep::kRead},
    {"length", FileStep::kLength},
    {"open-output", FileStep::kOpenOutput},
    {"write", FileStep::kWrite},
    {"flush", FileStep::kFlush},
    {"link", FileStep::kLink},
    {"close", FileStep::kClose},
    {"rename", FileStep::kRename},
    {"directory-sync", FileStep::kDirectorySync},
    {"name-target", FileStep::kNameTarget},
    {"set-time", FileStep::kSetTime},
    {"stdout", FileStep::kStdout},
};

// A step and the numbers after it: "rename:2", "write:28:4096".
struct Setting {
    FileStep step = FileStep::kOpenInput;
    std::uint64_t numbers[2] = {0, 0};
    int count = 0;
};

[[noreturn]] void Refuse(const char* variable, const char* value) {
    std::fprintf(stderr, "%s: cannot read '%s'\n", variable, value);
    std::_Exit(125);
}

bool Read(const char* variable, Setting& setting) {
    const char* value = std::getenv(variable);
    if (value == nullptr) return false;
    const char* colon = std::strchr(value, ':');
    const std::string name(value, colon != nullptr ? colon : value + std::strlen(value));
    bool known = false;
    for (const StepName& step : kStepNames) {
        if (name == step.name) {
            setting.step = step.step;
            known = true;
        }
    }
    if (!known) Refuse(variable, value);
    while (colon != nullptr && setting.count < 2) {
        char* end = nullptr;
        setting.numbers[setting.count++] = std::strtoull(colon + 1, &end, 10);
        if (end == colon + 1 || (*end != ':' && *end != '\0')) Refuse(variable, value);
        colon = *end == ':' ? end : nullptr;
    }
    return true;
}

void ArrangeFileSystem() {
    const char* kind = std::getenv("QUARN_TEST_FILE_SYSTEM");
    if (kind == nullptr) return;
    using namespace quarn::testsupport;
    if (std::strcmp(kind, "ext4") == 0) {
        BehaveAs(kExt4Like);
    } else if (std::strcmp(kind, "named") == 0) {
        BehaveAs(kNoUnnamedFiles);
    } else if (std::strcmp(kind, "vfat") == 0) {
        BehaveAs(kVfatLike);
    } else {
        Refuse("QUARN_TEST_FILE_SYSTEM", kind);
    }
}

// The moments the hook waits for; a step met on any thread counts.
Setting killAt;
bool killing = false;
Setting runAt;
bool running = false;
std::atomic<std::uint64_t> killSeen{0};
std::atomic<std::uint64_t> runSeen{0};

void OnStep(FileStep step) {
    if (killing && step == killAt.step && killSeen.fetch_add(1) + 1 == killAt.numbers[0]) {
        ::raise(SIGKILL);
    }
    if (running && step == runAt.step && runSeen.fetch_add(1) + 1 == runAt.numbers[0]) {
        if (std::system(std::getenv("QUARN_TEST_RUN")) != 0) std::_Exit(124);
    }
}

bool ArrangeFromEnvironment() {
    ArrangeFileSystem();
    Setting fail;
    if (Read("QUARN_TEST_FAIL_AT", fail)) {
        faults::FailFileStep(fail.step, static_cast<int>(fail.numbers[0]), fail.numbers[1]);
    }
    killing = Read("QUARN_TEST_KILL_AT", killAt);
    running = Read("QUARN_TEST_RUN_AT", runAt) && std::getenv("QUARN_TEST_RUN") != nullptr;
    if (killing || running) faults::OnFileStep(OnStep);
    return true;
}

[[maybe_unused]] const bool arranged = ArrangeFromEnvironment();

}  // namespace
