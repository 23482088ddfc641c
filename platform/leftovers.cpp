#include "platform/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "log/writelog.h"
#include "platform/filefaults.h"
#include "platform/filelock.h"
#include "platform/temporarynames.h"
#include "platform/uniquefd.h"
#include "platform/unnamedfile.h"

namespace quarn::platform {
namespace {

constexpr char kRecordPrefix[] = ".quarn-run-";
constexpr std::size_t kRecordPrefixLength = sizeof kRecordPrefix - 1;
constexpr char kRecordHeader[] = "quarn temporaries 1\n";
constexpr std::size_t kRecordHeaderLength = sizeof kRecordHeader - 1;
constexpr char kListed = '+';
constexpr char kWithdrawn = '-';
// A record larger than this was not written by us.
constexpr off_t kLargestRecord = off_t{1} << 30;

using FolderId = std::pair<dev_t, ino_t>;

bool IsRecordName(const char* name) {
    if (std::strncmp(name, kRecordPrefix, kRecordPrefixLength) != 0) return false;
    const char* suffix = name + kRecordPrefixLength;
    if (std::strlen(suffix) != kTemporarySuffixLength) return false;
    for (const char* c = suffix; *c != '\0'; ++c) {
        if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9'))) return false;
    }
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `fd`, open on `name` in the folder, is a regular file of ours with that one name that
// no live process holds: a write lock is taken on it, and kept while fd stays open.
bool IsUnheldFileOfOurs(int folder, const std::string& name, int fd) {
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) != 0) return false;
    if (!S_ISREG(held.st_mode) || held.st_uid != ::geteuid() || held.st_nlink != 1) return false;
    if (!LockWholeFile(fd, F_WRLCK)) return false;  // alive, or no locks to tell
    return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(held, named);
}

UniqueFd OpenCandidate(int folder, const std::string& name, int access) {
    return UniqueFd(
        ::openat(folder, name.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
}

bool ReadWhole(int fd, std::string& content) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size > kLargestRecord) return false;
    content.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t got =
            ::pread(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The names a record lists and did not withdraw; false when it is not a record of ours.
bool ParseRecord(const std::string& content, std::set<std::string>& names) {
    if (content.compare(0, kRecordHeaderLength, kRecordHeader) != 0) return false;
    std::size_t at = kRecordHeaderLength;
    while (at < content.size()) {
        const std::size_t end = content.find('\0', at);
        if (end == std::string::npos) break;  // cut short by a kill while it was written
        std::string name = content.substr(at + 1, end - at - 1);
        if (content[at] == kListed) {
            names.insert(std::move(name));
        } else if (content[at] == kWithdrawn) {
            names.erase(name);
        } else {
            return false;
        }
        at = end + 1;
    }
    return true;
}

// Where a listed name lies: in the record's folder, or (for outputs placed in the folders below
// one root) in a folder below it, entered part by part without following a link, so that no
// listing leads anywhere else.
enum class ListedFolder {
    kHere,     // the record's own folder
    kBelow,    // `below` holds the folder
    kGone,     // a part is missing or no longer a folder: nothing of ours can be left there
    kUnknown,  // a part could not be looked at
};

ListedFolder EnterListedFolder(int folder, const std::string& listed, UniqueFd& below) {
    const std::size_t slash = listed.rfind('/');
    if (slash == std::string::npos) return ListedFolder::kHere;
    int current = folder;
    for (std::size_t start = 0; start < slash;) {
        const std::size_t end = listed.find('/', start);
        const std::string part = listed.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return ListedFolder::kGone;
        UniqueFd next(
            ::openat(current, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? ListedFolder::kGone
                                                                         : ListedFolder::kUnknown;
        }
        below = std::move(next);
        current = below.get();
        start = end + 1;
    }
    return ListedFolder::kBelow;
}

// False when a file the record proves ours is still there.
bool RemoveListed(int recordFolder, const std::string& listed, const std::string& shownFolder,
                  int& removed) {
    UniqueFd below;
    const ListedFolder where = EnterListedFolder(recordFolder, listed, below);
    if (where == ListedFolder::kGone) return true;
    if (where == ListedFolder::kUnknown) return false;  // what cannot be looked at stays listed
    const int folder = where == ListedFolder::kBelow ? below.get() : recordFolder;
    const std::string name = listed.substr(listed.rfind('/') + 1);
    if (!HasTemporaryShape(name.c_str())) return true;
    // The dead run's record is the proof: the temporary itself needs no lock, so one made
    // read-only (an entry of mode 0444) or still linked under its final name (a kill between
    // the link and the unlink) is removed as well. Only the hidden name goes; no data is lost.
    UniqueFd candidate(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!candidate) return errno == ENOENT;
    struct stat held {
    }, named{};
    // What is not a regular file of ours is not one (a folder, a link, another's).
    if (::fstat(candidate.get(), &held) != 0 || !S_ISREG(held.st_mode) ||
        held.st_uid != ::geteuid()) {
        return true;
    }
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(held, named)) {
        return true;
    }
    if (::unlinkat(folder, name.c_str(), 0) != 0) {
        QUARN_LOG(Warning, "Could not remove %s/%s, a temporary an interrupted run left: %s",
                  shownFolder.c_str(), listed.c_str(), std::strerror(errno));
        return false;
    }
    ++removed;
    QUARN_LOG(Info, "Removed %s/%s, a temporary an interrupted run left.", shownFolder.c_str(),
              listed.c_str());
    return true;
}

void RemoveRecordAndListed(int folder, const std::string& recordName,
                           const std::string& shownFolder, int& removed) {
    UniqueFd record = OpenCandidate(folder, recordName, O_RDWR);
    if (!record || !IsUnheldFileOfOurs(folder, recordName, record.get())) return;
    std::string content;
    std::set<std::string> names;
    // Only its whole header proves a record ours: a file that is empty or holds a part of it is
    // someone's own (no record of ours is ever seen before its header is whole).
    if (!ReadWhole(record.get(), content) || !ParseRecord(content, names)) return;
    bool allGone = true;
    for (const std::string& name : names) {
        if (!RemoveListed(folder, name, shownFolder, removed)) allGone = false;
    }
    if (allGone && ::unlinkat(folder, recordName.c_str(), 0) == 0) {
        QUARN_LOG(Info, "Removed %s/%s, the record of an interrupted run.", shownFolder.c_str(),
                  recordName.c_str());
    }
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote == 0) errno = EIO;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

struct TemporaryRecord {
    UniqueFd folder;  // our own descriptor, open as long as the record
    UniqueFd file;
    std::string name;
    int listings = 0;
    bool keep = false;
};

namespace {

std::mutex recordsMutex;
int holds = 0;  // guarded by recordsMutex
std::map<FolderId, std::shared_ptr<TemporaryRecord>>& Records() {
    static std::map<FolderId, std::shared_ptr<TemporaryRecord>> records;
    return records;
}

// A new record, whole and locked before any other run can see it: where the file system has
// unnamed files it gets its name only then; elsewhere its header is written the moment it is
// created, and it is locked at once. A name another run's clean-up took in that instant (it
// holds the lock then, or has removed the record) is given up for another.
bool CreateRecord(int folder, TemporaryRecord& record, int& code) {
    record.folder.reset(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!record.folder) {
        code = errno;
        return false;
    }
    bool unnamedUnavailable = faults::UnnamedFilesForbidden();
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = kRecordPrefix + RandomSuffix();
        UniqueFd file;
        if (!unnamedUnavailable) {
            file = CreateUnnamedFile(folder, unnamedUnavailable, code);
            if (!file && !unnamedUnavailable) return false;
        }
        if (file) {
            if (!WriteAll(file.get(), kRecordHeader) ||
                (!LockWholeFile(file.get(), F_WRLCK) && errno != ENOLCK)) {
                code = errno;
                return false;
            }
            if (LinkUnnamedFile(file.get(), folder, name.c_str()) != 0) {
                if (errno == EEXIST) continue;
                code = errno;
                return false;
            }
        } else {
            file.reset(::openat(folder, name.c_str(),
                                O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                0600));
            if (!file && errno == EEXIST) continue;
            if (!file) {
                code = errno;
                return false;
            }
            if (!WriteAll(file.get(), kRecordHeader)) {
                code = errno;
                ::unlinkat(folder, name.c_str(), 0);
                return false;
            }
            if (!LockWholeFile(file.get(), F_WRLCK) && errno != ENOLCK) {
                ::unlinkat(folder, name.c_str(), 0);
                continue;
            }
            struct stat held {
            }, named{};
            if (::fstat(file.get(), &held) != 0 ||
                ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                !SameFile(held, named)) {
                continue;
            }
        }
        record.file = std::move(file);
        record.name = std::move(name);
        return true;
    }
    code = EEXIST;
    return false;
}

std::shared_ptr<TemporaryRecord> RecordFor(int folder, int& code) {
    struct stat info {};
    if (::fstat(folder, &info) != 0) {
        code = errno;
        return nullptr;
    }
    auto& records = Records();
    const FolderId id{info.st_dev, info.st_ino};
    if (auto found = records.find(id); found != records.end()) return found->second;
    auto record = std::make_shared<TemporaryRecord>();
    if (!CreateRecord(folder, *record, code)) return nullptr;
    records.emplace(id, record);
    return record;
}

// A record no listing needs any more: removed, or left for a later run when it must stay.
void Retire(TemporaryRecord& record) {
    if (!record.keep) ::unlinkat(record.folder.get(), record.name.c_str(), 0);
}

void RetireUnneededRecords() {
    auto& records = Records();
    for (auto it = records.begin(); it != records.end();) {
        if (it->second->listings > 0) {
            ++it;
            continue;
        }
        Retire(*it->second);
        it = records.erase(it);
    }
}

}  // namespace

TemporaryListing::~TemporaryListing() {
    Release();
}

void TemporaryListing::Release() {
    if (!record_) return;
    std::lock_guard<std::mutex> lock(recordsMutex);
    record_->keep = record_->keep || keep_;
    --record_->listings;
    record_.reset();
    if (holds == 0) RetireUnneededRecords();
}

TemporaryRecordHold::TemporaryRecordHold() {
    std::lock_guard<std::mutex> lock(recordsMutex);
    ++holds;
}

TemporaryRecordHold::~TemporaryRecordHold() {
    std::lock_guard<std::mutex> lock(recordsMutex);
    if (--holds == 0) RetireUnneededRecords();
}

bool TemporaryListing::Add(int folder, const std::string& name, int& code) {
    std::lock_guard<std::mutex> lock(recordsMutex);
    if (!record_) {
        record_ = RecordFor(folder, code);
        if (!record_) return false;
        ++record_->listings;
    }
    std::string entry(1, kListed);
    entry.append(name).push_back('\0');
    if (!WriteAll(record_->file.get(), entry)) {
        code = errno;
        return false;
    }
    return true;
}

void TemporaryListing::Withdraw(const std::string& name) {
    std::lock_guard<std::mutex> lock(recordsMutex);
    if (!record_) return;
    std::string entry(1, kWithdrawn);
    entry.append(name).push_back('\0');
    // Should this fail, the record lists a name that another file has: a later run still removes
    // it only as a single-named, unheld file of this user, which our random name hit.
    (void)WriteAll(record_->file.get(), entry);
}

int RemoveLeftoversIn(const std::string& folderPath) {
    UniqueFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder ? RemoveLeftovers(folder.get(), folderPath) : 0;
}

int RemoveLeftovers(int folder, const std::string& shownFolder) {
    DIR* listing = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing == nullptr) return 0;
    std::vector<std::string> records;
    while (const dirent* entry = ::readdir(listing)) {
        if (IsRecordName(entry->d_name)) records.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    int removed = 0;
    for (const std::string& record : records)
        RemoveRecordAndListed(folder, record, shownFolder, removed);
    return removed;
}

}  // namespace quarn::platform
