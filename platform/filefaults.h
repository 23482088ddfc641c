#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/fileerror.h"

// A seam for tests: a disk that fails after N bytes, a close that reports a deferred write error
// or a file system without unnamed files cannot be had on demand, so tests ask for them here.
// Settings are process-wide, so a job on a worker thread meets them too; ClearFileFaults ends
// them all. Only test programs have them: the shipped ones link nofilefaults.cpp instead.
namespace quarn::platform::faults {

// The steps of the file layer, in the order a job meets them.
enum class FileStep {
    kOpenInput,      // opening the package
    kLock,           // locking a file (NFS mounted with nolock refuses with ENOLCK)
    kRead,           // reading the package
    kLength,         // taking the package's length
    kOpenOutput,     // creating the output's temporary file
    kWrite,          // writing the output
    kFlush,          // making the written data durable
    kLink,           // giving an unnamed output its hidden name
    kClose,          // closing the output (where deferred write errors surface)
    kRename,         // putting the output in place of the target
    kDirectorySync,  // making the new name durable
    kNameTarget,     // each rename or link that gives the target its name
    kSetTime,        // setting an output's modification time
    kStdout,         // each write to standard output (cat, list)
};

// From now on `step` fails with errno `code`. For kRead and kWrite, the first `afterBytes` bytes
// still pass (a read or write that reaches the limit comes back short) and only then does the
// step fail; for the other steps `afterBytes` counts calls that succeed first.
void FailFileStep(FileStep step, int code, std::uint64_t afterBytes = 0);

// Makes the file layer behave as on file systems that lack a feature: unnamed files (O_TMPFILE;
// vfat, exFAT, CIFS, NFSv3), renames that refuse to replace or that exchange two files
// (renameat2 flags; NFS) and hard links (vfat, exFAT).
void ForbidUnnamedFiles(bool forbid);
void ForbidRenameFlags(bool forbid);
void ForbidHardLinks(bool forbid);
// Makes every thread the program would start refused, as under a process or cgroup limit.
void RefuseThreads(bool refuse);
// Lets `allowed` more threads start and refuses every one after: a limit reached part way.
void RefuseThreadsAfter(int allowed);
// Makes every folder tell that it folds case (vfat, exFAT, CIFS, ext4 casefold folders).
void FoldCase(bool fold);

// Calls `hook` as each step begins (for kRead and kWrite: each transfer), on the thread that
// runs it: a test can act at the exact moment, say kill the process between two steps. Set it
// before the work starts; an empty function removes it.
void OnFileStep(std::function<void(FileStep)> hook);

void ClearFileFaults();

// Consulted by the file layer. For kRead and kWrite, `count` is the size of the transfer about to
// be made: the result is the errno to fail with (0: go on), and `count` may come back smaller.
[[nodiscard]] int StepFault(FileStep step);
// False, with error naming path, when `step` is made to fail.
[[nodiscard]] bool StepAllowed(FileStep step, FileError& error, const std::string& path);
[[nodiscard]] int TransferFault(FileStep step, std::uint64_t& count);
bool UnnamedFilesForbidden();
bool RenameFlagsForbidden();
bool HardLinksForbidden();
// Whether the thread about to start is refused; one that is not counts against the limit.
bool ThreadsRefused();
bool CaseFolded();

}  // namespace quarn::platform::faults
