#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/fileerror.h"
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

// Where the record that lists an output's temporary lives (leftovers.h): by default beside the
// output; for many outputs in the folders below one root (extraction), in the root, so that a
// sweep of the root alone finds whatever a killed run left anywhere below it.
struct RecordPlace {
    std::shared_ptr<const UniqueFd> root;  // none: the output's own folder
    std::string below;                     // from the root to the output's folder: "" or "a/b/"
};

// Where an output goes: its folder, held open so that every later step works in the same folder,
// its name there, and the file standing at that name, held against other writers (and against
// being the file we read) until the new one replaces it.
class OutputTarget {
public:
    OutputTarget() = default;
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;

    // The file at `path`, symbolic links followed, so that writing through a link writes where it
    // points, and a link that points nowhere yet has its target created.
    [[nodiscard]] bool Resolve(const std::string& path, ExistingTarget existing, FileError& error);
    // The file `name` (one component) in a folder the caller holds open: a symbolic link at
    // `name` is never followed, and a file there that we may not open for writing may still be
    // replaced, though not held.
    [[nodiscard]] bool ResolveIn(std::shared_ptr<const UniqueFd> folder, const std::string& name,
                                 const std::string& shownPath, ExistingTarget existing,
                                 RecordPlace record, FileError& error);
    // Fails now where what stands at the name would make the final step fail, and holds a file
    // that is to be replaced.
    [[nodiscard]] bool Check(FileError& error);
    // The folder, not the file, refused: the error names the folder.
    bool FailInFolder(FileError& error, int code) const;
    // Makes the new name durable.
    [[nodiscard]] bool SyncFolder(FileError& error) const;
    // The replaced file need not be held any longer.
    void LetGo() { existing_.reset(); }
    // The replaced file, under the hidden name from the exchange until it is removed, is
    // owner-only meanwhile, as every temporary is; put back, it gets its mode back.
    void NarrowReplaced() const;
    void RestoreReplaced() const;

    int folder() const { return folder_ ? folder_->get() : -1; }
    const std::shared_ptr<const UniqueFd>& folderHandle() const { return folder_; }
    // Opened for reading, not only as a path: it can be synced and swept.
    bool folderReadable() const { return folderReadable_; }
    const std::string& folderPath() const { return folderPath_; }
    const std::string& name() const { return name_; }
    const std::string& shownPath() const { return shownPath_; }
    ExistingTarget policy() const { return policy_; }
    // The folder of the record that lists the temporary, and the path from it to the output's
    // folder.
    int recordFolder() const { return record_.root ? record_.root->get() : folder(); }
    const std::string& recordPath() const { return record_.below; }
    // The file standing at the name, and its permissions, which the new one keeps.
    bool hasExisting() const { return hasExisting_; }
    unsigned existingMode() const { return existingMode_; }
    // True when the file system offers no locks, so the replaced file was not held.
    bool unlocked() const { return unlocked_; }

private:
    [[nodiscard]] bool OpenFolder(FileError& error);
    [[nodiscard]] bool HoldExisting(const struct stat& target, FileError& error);

    std::string shownPath_;  // as the caller named it, for messages
    std::string name_;       // the last component of where the file goes
    std::string folderPath_;
    ExistingTarget policy_ = ExistingTarget::kKeep;
    std::shared_ptr<const UniqueFd> folder_;
    RecordPlace record_;
    bool folderReadable_ = false;
    bool inFolder_ = false;  // resolved by ResolveIn
    UniqueFd existing_;      // the file standing at the target, held while we write
    bool hasExisting_ = false;
    unsigned existingMode_ = 0;
    bool unlocked_ = false;
};

}  // namespace quarn::platform
