#pragma once

#include <functional>
#include <string>

#include "platform/fileerror.h"
#include "platform/leftovers.h"
#include "platform/uniquefd.h"

namespace quarn::platform {

class OutputTarget;

// The name an output's temporary has beside its target (temporarynames.h), from the moment it is
// listed in this process's record of the folder (leftovers.h) until it is renamed into place or
// removed.
class HiddenName {
public:
    HiddenName() = default;
    HiddenName(const HiddenName&) = delete;
    HiddenName& operator=(const HiddenName&) = delete;

    // Creates a new file under a fresh hidden name, where the file system has no unnamed files.
    [[nodiscard]] bool CreateFile(const OutputTarget& target, UniqueFd& file, FileError& error);
    // Gives the unnamed `file` a fresh hidden name, from which it is put in place.
    [[nodiscard]] bool LinkFile(const OutputTarget& target, int file, FileError& error);

    // Removes the file at the name; one that could not be removed stays ours, to try again.
    void Remove(int folder);
    // The name is no longer ours: renamed away or removed.
    void Release();
    // What stands at the name is no longer ours to remove: no run removes it as a temporary.
    void Disown();
    // After the output is in place: with no name of ours left, the record need not stay for it.
    void Settle();
    // Never put in place: the file is removed, or stays listed for a later run.
    void Abandon(int folder);

    const std::string& name() const { return name_; }
    bool empty() const { return name_.empty(); }

private:
    // Lists fresh names and hands each to `take` (0, or an errno) until one is not taken.
    // A refusal of `take` names the folder where `folderRefuses`.
    [[nodiscard]] bool TakeFreshName(const OutputTarget& target,
                                     const std::function<int(const std::string&)>& take,
                                     bool folderRefuses, FileError& error);

    TemporaryListing listing_;  // what proves the name ours to a later run
    std::string name_;          // empty while there is none
    std::string listed_;        // the name as the record lists it, from the record's folder
};

}  // namespace quarn::platform
