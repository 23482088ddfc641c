#include "platform/atomicoutputfile.h"

#include <cerrno>

#include "platform/filefaults.h"
#include "platform/leftovers.h"
#include "platform/targetplacement.h"
#include "platform/unnamedfile.h"

namespace quarn::platform {

AtomicOutputFile::~AtomicOutputFile() {
    // Never committed: an unnamed file vanishes with its descriptor; a named one is removed, or
    // stays listed for a later run.
    hidden_.Abandon(target_.folder());
}

namespace {

int RemoveLeftoversOf(const OutputTarget& target) {
    return target.folderReadable() ? RemoveLeftovers(target.folder(), target.folderPath()) : 0;
}

}  // namespace

int AtomicOutputFile::RemoveLeftoversFor(const std::string& path) {
    OutputTarget target;
    FileError error;
    return target.Resolve(path, ExistingTarget::kKeep, error) ? RemoveLeftoversOf(target) : 0;
}

bool AtomicOutputFile::Open(const std::string& path, ExistingTarget existing, FileError& error) {
    if (!target_.Resolve(path, existing, error)) return false;
    // Even when this output cannot go ahead, what a killed run left is removed.
    staleRemoved_ = RemoveLeftoversOf(target_);
    return target_.Check(error) && CreateTemporary(error);
}

bool AtomicOutputFile::OpenIn(std::shared_ptr<const UniqueFd> folder, const std::string& name,
                              const std::string& shownPath, ExistingTarget existing,
                              FileError& error, RecordPlace record) {
    return target_.ResolveIn(std::move(folder), name, shownPath, existing, std::move(record),
                             error) &&
           target_.Check(error) && CreateTemporary(error);
}

bool AtomicOutputFile::CreateTemporary(FileError& error) {
    if (!faults::StepAllowed(faults::FileStep::kOpenOutput, error, target_.shownPath())) {
        return false;
    }
    bool unavailable = faults::UnnamedFilesForbidden();
    UniqueFd file;
    if (!unavailable) {
        int code = 0;
        file = CreateUnnamedFile(target_.folder(), unavailable, code);
        if (!file && !unavailable) return target_.FailInFolder(error, code);
    }
    if (unavailable && !hidden_.CreateFile(target_, file, error)) return false;
    if (!writer_.Take(std::move(file), target_.shownPath(), error)) return false;
    // Owner-only whatever the umask: it holds keys in the clear. A file we replace keeps its own
    // mode, which the new one takes once it has the name.
    writer_.SetMode(0600);
    writer_.SetFinalMode(target_.hasExisting() ? target_.existingMode() : 0600);
    return true;
}

bool AtomicOutputFile::Write(const void* data, std::size_t count, FileError& error) {
    return writer_.Write(data, count, error);
}

bool AtomicOutputFile::SetAttributes(unsigned mode, const std::int64_t* mtime, FileError& error) {
    writer_.SetFinalMode(mode & 07777);
    return writer_.SetTime(mtime, error);
}

// The file is closed before it is put in place (file systems such as NFS report deferred write
// errors only at close), so a failure reported here always means the target is as it was. The
// one exception is a failed folder sync after a replace on a file system that cannot exchange
// two names: the old file is gone by then.
bool AtomicOutputFile::Commit(FileError& error) {
    if (!writer_.Flush(error)) return false;
    if (hidden_.empty() && !hidden_.LinkFile(target_, writer_.fd(), error)) return false;
    TargetPlacement placement(target_, hidden_, writer_);
    if (!writer_.Close(error) || !placement.PutInPlace(error)) return false;
    writer_.ApplyFinalMode();
    if (!target_.SyncFolder(error)) {
        placement.Undo();
        return false;
    }
    hidden_.Remove(target_.folder());  // after an exchange, the old file
    hidden_.Settle();
    target_.LetGo();
    writer_.Drop();
    return true;
}

// The data is on disk already, so the file stays open until it has its name, as an unnamed
// file must. Closing has nothing left to report then.
bool AtomicOutputFile::CommitSynced(FileError& error) {
    TargetPlacement placement(target_, hidden_, writer_);
    if (hidden_.empty() && target_.policy() == ExistingTarget::kKeep) {
        if (!placement.LinkAtTarget(error)) return false;
    } else {
        if (hidden_.empty() && !hidden_.LinkFile(target_, writer_.fd(), error)) return false;
        if (!placement.PutInPlace(error)) return false;
        hidden_.Remove(target_.folder());  // after an exchange, the old file
    }
    writer_.ApplyFinalMode();
    hidden_.Settle();
    target_.LetGo();
    writer_.Drop();
    return true;
}

}  // namespace quarn::platform
