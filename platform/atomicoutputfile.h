#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/fileerror.h"
#include "platform/hiddenname.h"
#include "platform/outputtarget.h"
#include "platform/outputwriter.h"
#include "platform/uniquefd.h"

namespace quarn::platform {

// Output that appears at its path only when complete. Until Commit the bytes go to an unnamed
// file beside the target, so a failure, a cancelled job or a killed process leaves the target as
// it was and no stray file behind. Where the file system has no unnamed files, a hidden named
// temporary takes its place, listed in this process's record of the folder (leftovers.h):
// removed on failure (a stop signal cancels the job, which then fails), and (after a kill) by the
// next output into that folder. Nothing but a complete file ever takes the target's name. A file
// already at the path is held against other writers (and against being the file we read) until the
// new one replaces it. New files are owner-only (0600) whatever the umask; a replaced file's mode
// is kept, given to the new file once it has the name: until then every temporary is owner-only.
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
    // allows it, though not held. `shownPath` names the file in messages; `record` says where
    // its temporary is listed. Temporaries that killed runs left are the caller's to remove,
    // once per record's folder (RemoveLeftovers).
    [[nodiscard]] bool OpenIn(std::shared_ptr<const UniqueFd> folder, const std::string& name,
                              const std::string& shownPath, ExistingTarget existing,
                              FileError& error, RecordPlace record = {});
    // Removes what killed runs left in the folder an output at `path` goes into, as Open does:
    // for a caller that must do so before it decides anything, a refusal included.
    static int RemoveLeftoversFor(const std::string& path);
    [[nodiscard]] bool Write(const void* data, std::size_t count, FileError& error);
    // Every byte is written: the disk may start on them while other files are written, so that
    // the sync that makes a batch durable finds less left to do. Nothing is waited for.
    void StartWritingBack() { writer_.StartWritingBack(); }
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
    bool unlocked() const { return target_.unlocked(); }
    // How many temporaries left by killed runs Open removed in the target's folder.
    int staleTemporariesRemoved() const { return staleRemoved_; }
    // Bytes written so far.
    std::uint64_t size() const { return writer_.size(); }
    // The folder the file goes into, open for reading, and the file system it is on.
    int folder() const { return target_.folder(); }
    const std::shared_ptr<const UniqueFd>& folderHandle() const { return target_.folderHandle(); }
    dev_t device() const { return writer_.device(); }
    const std::string& path() const { return target_.shownPath(); }
    // The temporary's name in the folder; empty while it is an unnamed file.
    const std::string& temporaryName() const { return hidden_.name(); }

private:
    [[nodiscard]] bool CreateTemporary(FileError& error);

    // Declared in the order that lets go of the record first and of the folder last.
    OutputTarget target_;
    OutputWriter writer_;
    HiddenName hidden_;
    int staleRemoved_ = 0;
};

}  // namespace quarn::platform
