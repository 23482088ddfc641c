#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/fileerror.h"
#include "platform/leftovers.h"
#include "platform/uniquefd.h"

namespace quarn::platform {

// What the output may do to a file that stands at its path when it is put in place.
enum class ExistingTarget {
    // The output fails with EEXIST, even against a file that appeared meanwhile; where the file
    // system has neither a no-replace rename nor hard links, one that appears in the instant
    // between the look and the rename is replaced, and the run fails when it sees that.
    kKeep,
    kReplace,  // the output takes the file's place and keeps its permissions
};

// Output that appears at its path only when complete. Until Commit the bytes go to an unnamed
// file beside the target, so a failure, a cancelled job or a killed process leaves the target as
// it was and no stray file behind. Where the file system has no unnamed files, a hidden named
// temporary takes its place, listed in this process's record of the folder (leftovers.h):
// removed on failure, by RemovePendingTemporaries on a signal, and (after a kill) by the next
// output into that folder. Nothing but a complete file ever takes the target's name. A file already
// at the path is held against other writers (and against being the file we read) until the new one
// replaces it. New files are owner-only (0600) whatever the umask; a replaced file's mode is kept.
class AtomicOutputFile {
public:
    AtomicOutputFile() = default;
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;
    ~AtomicOutputFile();

    // Also checks everything the final step needs that can be known now, so that a hopeless
    // output fails before any work is done.
    [[nodiscard]] bool Open(const std::string& path, ExistingTarget existing, FileError& error);
    // The same for the file `name` (one component) in a folder the caller holds open for
    // reading, for many files written into folders walked without following links: a symbolic
    // link at `name` is never followed (with kReplace the new file takes the link's place), and
    // a file there that we may not open for writing is replaced all the same where the folder
    // allows it, though not held. `shownPath` names the file in messages. Temporaries that
    // killed runs left are the caller's to remove, once per folder (RemoveLeftovers).
    [[nodiscard]] bool OpenIn(std::shared_ptr<const UniqueFd> folder, const std::string& name,
                              const std::string& shownPath, ExistingTarget existing,
                              FileError& error);
    [[nodiscard]] bool Write(const void* data, std::size_t count, FileError& error);
    // The file's permissions and modification time, in place of the defaults (0600 for a new
    // file, a replaced file's own mode). File systems without modes refuse, and that is fine;
    // false, with error, when the time could not be set.
    [[nodiscard]] bool SetAttributes(unsigned mode, const std::int64_t* mtime, FileError& error);
    // Makes the data durable, closes the file and puts it in place of the target in one step.
    // A failure leaves the target as it was, except after a failed folder sync on a file system
    // that cannot exchange two names, where the old file is gone by then.
    [[nodiscard]] bool Commit(FileError& error);
    // Commit without its two syncs, for outputs placed in batches (OutputBatch): the caller has
    // made the data durable already (a sync of the whole file system after the last write) and
    // makes the new name durable after. A failure leaves the target as it was.
    [[nodiscard]] bool CommitSynced(FileError& error);
    // True when the file system offers no locks, so the replaced file was not held.
    bool unlocked() const { return unlocked_; }
    // How many temporaries left by killed runs Open removed in the target's folder.
    int staleTemporariesRemoved() const { return staleRemoved_; }
    // Bytes written so far.
    std::uint64_t size() const { return size_; }
    // The folder the file goes into, open for reading, and the file system it is on.
    int folder() const { return directory_ ? directory_->get() : -1; }
    const std::shared_ptr<const UniqueFd>& folderHandle() const { return directory_; }
    dev_t device() const { return device_; }
    const std::string& path() const { return path_; }
    // The temporary's name in the folder; empty while it is an unnamed file.
    const std::string& temporaryName() const { return hiddenName_; }

private:
    static constexpr std::uint64_t kStreamWindow = 8 * 1024 * 1024;

    enum class Placement { kNone, kCreated, kReplaced, kExchanged };

    [[nodiscard]] bool OpenDirectory(FileError& error);
    [[nodiscard]] bool CheckTarget(FileError& error);
    [[nodiscard]] bool HoldExistingTarget(const struct stat& target, FileError& error);
    [[nodiscard]] bool CreateTemporary(FileError& error);
    [[nodiscard]] bool CreateUnnamedFile(bool& unavailable, FileError& error);
    [[nodiscard]] bool CreateNamedFile(FileError& error);
    bool FailInFolder(FileError& error, int code) const;
    void SetMode(unsigned mode);
    void StreamToDisk();
    [[nodiscard]] bool Flush(FileError& error);
    [[nodiscard]] bool LinkHiddenName(FileError& error);
    void TakeHiddenName(const std::string& name);
    [[nodiscard]] bool LinkAtTarget(FileError& error);
    [[nodiscard]] bool CloseFile(FileError& error);
    [[nodiscard]] bool PutInPlace(FileError& error);
    [[nodiscard]] bool RenameHiddenToTarget(unsigned flags) const;
    [[nodiscard]] bool ReplaceTarget(FileError& error);
    [[nodiscard]] bool PlaceWithoutReplacing(FileError& error);
    [[nodiscard]] bool PlaceWhereTheNameIsFree(FileError& error);
    [[nodiscard]] bool SyncDirectory(FileError& error);
    void UndoPlacement();
    bool TargetIsOurs() const;
    void RemoveHiddenName();
    void ReleaseHiddenName();

    std::string path_;        // as the caller named it, for messages
    std::string targetPath_;  // where the file goes: the path with symbolic links followed
    std::string targetName_;  // its last component
    std::string directoryPath_;
    ExistingTarget existingPolicy_ = ExistingTarget::kKeep;
    std::shared_ptr<const UniqueFd> directory_;
    bool directorySyncable_ = false;  // opened for reading, not only as a path
    bool inFolder_ = false;           // opened by OpenIn
    UniqueFd existing_;               // the file standing at the target, held while we write
    UniqueFd file_;
    TemporaryListing listing_;  // what proves the hidden name ours to a later run
    std::string hiddenName_;    // the temporary's name in the directory, once it has one
    int pendingEntry_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    unsigned existingMode_ = 0;
    unsigned mode_ = 0;  // the temporary's permissions as we last set or saw them
    bool hasExisting_ = false;
    bool unlocked_ = false;
    int staleRemoved_ = 0;
    Placement placement_ = Placement::kNone;
    std::uint64_t size_ = 0;      // bytes written so far
    std::uint64_t streamed_ = 0;  // bytes handed to the disk early, in whole windows
};

}  // namespace quarn::platform
