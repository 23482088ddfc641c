#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct stat;

namespace quarn::platform {

// Why a file operation failed, phrased for people: the description names the file and the cause.
struct FileError {
    int code = 0;  // errno, or 0 when one of the flags says it all
    bool sharingViolation = false;
    bool unexpectedEnd = false;
    bool changedWhileRead = false;
    std::string path;
    bool folder = false;  // the path is the folder of the file, and the folder refused
    // The file belongs to another user in a sticky folder (mode 1777), which lets only the owner
    // replace it.
    bool ownedByOtherInStickyFolder = false;
    bool notRegularFile = false;  // a FIFO, a device or a socket where a file was expected

    std::string Describe() const;
};

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    // Closes the descriptor; false (errno set) when the close reported an error.
    bool reset(int fd = -1);

private:
    int fd_ = -1;
};

// A file opened for reading while others may read it but not write it (open-file-description
// locks, which our own writers take too).
class LockedInputFile {
public:
    bool Open(const std::string& path, FileError& error);
    // Reads until count bytes came or the file ended; the number read, or -1 with error set.
    std::int64_t Read(void* buffer, std::size_t count, FileError& error);
    // The same at an offset, leaving the read position alone.
    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count, FileError& error);
    bool Length(std::uint64_t& length, FileError& error) const;
    // False, with error set, when the path no longer names the file that was opened or that
    // file's size or modification time moved since: what was read may mix two versions, and
    // the format has no checksum to tell.
    bool UnchangedSinceOpen(FileError& error) const;
    const std::string& path() const { return path_; }
    // True when the file system offers no locks (NFS mounted with nolock): the file is read
    // without one rather than not at all.
    bool unlocked() const { return unlocked_; }

private:
    // What identifies the opened file and its content as of the open.
    struct Snapshot {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modifiedSeconds = 0;
        std::int64_t modifiedNanoseconds = 0;
        bool operator==(const Snapshot&) const = default;
    };
    static Snapshot SnapshotOf(const struct stat& info);
    template <class ReadSome>
    std::int64_t ReadLoop(void* buffer, std::size_t count, FileError& error, ReadSome readSome);

    UniqueFd fd_;
    std::string path_;
    bool unlocked_ = false;
    Snapshot opened_;
};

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
