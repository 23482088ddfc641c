#pragma once

#include <memory>
#include <string>

namespace quarn::platform {

struct TemporaryRecord;  // one folder's record of this process

// A named temporary is known as ours by more than its shape: before a temporary gets its name,
// the name is written to a record this process keeps in that folder, or in a folder above it
// that all its outputs share (".quarn-run-" and eight characters of [a-z0-9]; a header line,
// then the names, relative to the record's folder), locked while the process lives. A later run
// removes a file only when a record that no live process holds lists it, so a user's file that
// merely looks like a temporary is never taken for one; and only a file this user owns, with
// the whole header and no lock held on it, is read as a record at all: no record is seen by
// another run before its header is whole. A record goes when the last output that listed a name
// in it is gone, unless one of its names may still be there.
class TemporaryListing {
public:
    TemporaryListing() = default;
    TemporaryListing(const TemporaryListing&) = delete;
    TemporaryListing& operator=(const TemporaryListing&) = delete;
    ~TemporaryListing();

    // Lists `name` in this process's record for the folder, before anything gets that name: a
    // name in the folder, or a path to one below it ("a/b/.f.quarn-…"), whose folders a later
    // run enters without following links. False, with the errno in `code`, when the record
    // cannot be made or written.
    [[nodiscard]] bool Add(int folder, const std::string& name, int& code);
    // What stands at the listed name is not ours to remove: someone else's file had it before we
    // could take it, or a user's file ended up there.
    void Withdraw(const std::string& name);
    // A name listed here may remain: the record stays for a later run to remove it.
    void KeepRecord() { keep_ = true; }
    // Every name listed here is gone (renamed into place or removed): the record need not stay
    // for them. Also done when the listing goes.
    void Release();

private:
    std::shared_ptr<TemporaryRecord> record_;
    bool keep_ = false;
};

// While one lives, records whose names are all gone stay for the next output of the same folder,
// instead of being made anew for each: for outputs placed one after another in batches.
class TemporaryRecordHold {
public:
    TemporaryRecordHold();
    TemporaryRecordHold(const TemporaryRecordHold&) = delete;
    TemporaryRecordHold& operator=(const TemporaryRecordHold&) = delete;
    ~TemporaryRecordHold();
};

// Removes what killed runs left in the folder: every file that a record no live process holds
// lists, if it is still the single-named regular file of ours it was, and then the record. Each
// removal is logged. Without locks on the file system no record can be told dead, and nothing
// is removed. Returns how many temporaries went.
int RemoveLeftovers(int folder, const std::string& shownFolder);
// The same for the folder at `folderPath` (links followed); nothing when it cannot be opened.
int RemoveLeftoversIn(const std::string& folderPath);

}  // namespace quarn::platform
