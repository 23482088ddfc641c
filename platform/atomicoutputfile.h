#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/fileerror.h"
#include "platform/uniquefd.h"

namespace quarn::platform {

// What the output may do to a file that stands at its path when it is put in place.
enum class ExistingTarget {
    kKeep,     // the output fails with EEXIST, even against a file that appeared meanwhile
    kReplace,  // the output takes the file's place and keeps its permissions
};

// Output that appears at its path only when complete. Until Commit the bytes go to an unnamed
// file beside the target, so a failure, a cancelled job or a killed process leaves the target as
// it was and no stray file behind. Where the file system has no unnamed files, a hidden named
// temporary takes its place: removed on failure, by RemovePendingTemporaries on a signal, and
// (after a kill) by the next output to the same target. A file already at the path is held
// against other writers (and against being the file we read) until the new one replaces it.
// New files are owner-only (0600) whatever the umask; a replaced file's mode is kept.
class AtomicOutputFile {
public:
    AtomicOutputFile() = default;
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;
    ~AtomicOutputFile();

    // Also checks everything the final step needs that can be known now, so that a hopeless
    // output fails before any work is done.
    bool Open(const std::string& path, ExistingTarget existing, FileError& error);
    bool Write(const void* data, std::size_t count, FileError& error);
    // Makes the data durable, closes the file and puts it in place of the target in one step.
    // A failure leaves the target as it was, except after a failed folder sync on a file system
    // that cannot exchange two names, where the old file is gone by then.
    bool Commit(FileError& error);
    // True when the file system offers no locks, so the replaced file was not held.
    bool unlocked() const { return unlocked_; }
    // How many temporaries left by killed runs Open removed beside the target.
    int staleTemporariesRemoved() const { return staleRemoved_; }

private:
    static constexpr std::uint64_t kStreamWindow = 8 * 1024 * 1024;

    enum class Placement { kNone, kCreated, kReplaced, kExchanged };

    bool OpenDirectory(FileError& error);
    bool CheckTarget(FileError& error);
    bool HoldExistingTarget(const struct stat& target, FileError& error);
    void RemoveStaleTemporaries();
    bool CreateTemporary(FileError& error);
    bool CreateUnnamedFile(bool& unavailable, FileError& error);
    bool CreateNamedFile(FileError& error);
    bool FailInFolder(FileError& error, int code) const;
    void StreamToDisk();
    bool Flush(FileError& error);
    bool LinkHiddenName(FileError& error);
    void GuardHiddenName();
    bool CloseFile(FileError& error);
    bool PutInPlace(FileError& error);
    bool RenameHiddenToTarget(unsigned flags) const;
    bool ReplaceTarget(FileError& error);
    bool PlaceWithoutReplacing(FileError& error);
    bool PlaceOverReservation(FileError& error);
    bool SyncDirectory(FileError& error);
    void UndoPlacement();
    bool TargetIsOurs() const;
    void RemoveHiddenName();

    std::string path_;        // as the caller named it, for messages
    std::string targetPath_;  // where the file goes: the path with symbolic links followed
    std::string targetName_;  // its last component
    std::string directoryPath_;
    ExistingTarget existingPolicy_ = ExistingTarget::kKeep;
    UniqueFd directory_;
    bool directorySyncable_ = false;  // opened for reading, not only as a path
    UniqueFd existing_;               // the file standing at the target, held while we write
    UniqueFd file_;
    UniqueFd guard_;          // keeps a later run from taking the hidden name for stale
    std::string hiddenName_;  // the temporary's name in the directory, once it has one
    int pendingEntry_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    unsigned existingMode_ = 0;
    bool hasExisting_ = false;
    bool unlocked_ = false;
    int staleRemoved_ = 0;
    Placement placement_ = Placement::kNone;
    std::uint64_t size_ = 0;      // bytes written so far
    std::uint64_t streamed_ = 0;  // bytes handed to the disk early, in whole windows
};

}  // namespace quarn::platform
