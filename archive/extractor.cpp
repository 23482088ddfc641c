#include "archive/extractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "archive/archivereader.h"
#include "archive/entrydata.h"
#include "archive/extractedfile.h"
#include "package/resultcodes.h"

namespace quarn::archive {
namespace {

using platform::FileError;
using platform::UniqueFd;

constexpr unsigned kFileModeLimit = 0600;
constexpr mode_t kDirectoryMode = 0700;

FileError PathError(int code, const std::string& path) {
    FileError error;
    error.code = code;
    error.path = path;
    return error;
}

// Where one entry goes: its path below the directory, one component each.
struct Placement {
    const EntryInfo* entry = nullptr;
    std::vector<std::string> components;
};

// "a//b/./c/" becomes a, b, c. False for an absolute name or a ".." anywhere.
bool SplitRelativePath(const std::string& name, std::vector<std::string>& components) {
    components.clear();
    if (name.front() == '/') return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        std::string part = name.substr(start, slash - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") components.push_back(std::move(part));
        start = slash + 1;
    }
    return true;
}

int Refuse(const EntryInfo& entry, const char* why, package::Failure& failure) {
    failure.entry = PrintableName(entry);
    failure.reason = why;
    return ZIP_ERR_UNSAFE_ENTRY;
}

int PlaceEntry(const EntryInfo& entry, Placement& placement, package::Failure& failure) {
    switch (entry.type) {
        case EntryType::kFile:
        case EntryType::kDirectory:
            break;
        case EntryType::kSymbolicLink:
            return Refuse(entry, "symbolic links are not extracted", failure);
        case EntryType::kHardLink:
            return Refuse(entry, "hard links are not extracted", failure);
        default:
            return Refuse(entry, "devices, FIFOs and sockets are not extracted", failure);
    }
    if (entry.encrypted) {
        failure.entry = PrintableName(entry);
        failure.reason = "the entry is encrypted inside the ZIP archive";
        return ZIP_ERR_ENCRYPTED_ENTRY;
    }
    placement.entry = &entry;
    if (entry.name.empty()) return Refuse(entry, "the entry has no name", failure);
    if (!SplitRelativePath(entry.name, placement.components)) {
        return Refuse(entry, "the name would lead outside the folder (absolute or \"..\")",
                      failure);
    }
    // "./" names the folder itself, which is there already; a file needs a name of its own.
    if (placement.components.empty() && entry.type == EntryType::kFile) {
        return Refuse(entry, "the entry has no name", failure);
    }
    return DECRYPT_OK;
}

std::string Join(const std::string& directory, const std::vector<std::string>& components,
                 std::size_t count) {
    std::string path = directory;
    for (std::size_t i = 0; i < count; ++i)
        path += "/" + components[i];
    return path;
}

class Extraction {
public:
    Extraction(package::DecryptedView& view, const ExtractOptions& options, ExtractSummary& summary,
               package::Failure& failure)
        : view_(view), options_(options), summary_(summary), failure_(failure) {}

    int Run(const std::vector<EntryInfo>& entries);

private:
    int Plan(const std::vector<EntryInfo>& entries);
    int CheckNothingInTheWay();
    int OpenRoot();
    int ExtractAll();
    int NarrowFolders();
    int OpenFolder(const Placement& placement, std::size_t depth, bool create, UniqueFd& folder);
    int Extract(ArchiveReader& reader, const Placement& placement);
    int ExtractFile(ArchiveReader& reader, const Placement& placement);
    int FileFailure(const Placement& placement, const FileError& error);

    package::DecryptedView& view_;
    const ExtractOptions& options_;
    ExtractSummary& summary_;
    package::Failure& failure_;
    std::vector<Placement> placements_;
    UniqueFd root_;
    bool createdRoot_ = false;
};

int Extraction::Run(const std::vector<EntryInfo>& entries) {
    if (int result = Plan(entries); result != DECRYPT_OK) return result;
    if (int result = CheckNothingInTheWay(); result != DECRYPT_OK) return result;
    if (int result = OpenRoot(); result != DECRYPT_OK) return result;
    int result = ExtractAll();
    // A folder we made for nothing is not left behind.
    if (result != DECRYPT_OK && createdRoot_ && summary_.files == 0 && summary_.directories == 0) {
        ::rmdir(options_.directory.c_str());
    }
    return result;
}

int Extraction::ExtractAll() {
    ArchiveReader reader(view_);
    if (int result = reader.Open(false, failure_.reason); result != DECRYPT_OK) return result;
    for (const Placement& placement : placements_) {
        if (int result = NextListedEntry(reader, *placement.entry, failure_);
            result != DECRYPT_OK) {
            return result;
        }
        if (int result = Extract(reader, placement); result != DECRYPT_OK) return result;
    }
    return NarrowFolders();
}

// Folders the archive makes narrower than 0700 get their modes last, deepest first, so that
// none is closed before everything inside it is written.
int Extraction::NarrowFolders() {
    std::vector<const Placement*> folders;
    for (const Placement& placement : placements_) {
        if (placement.entry->type == EntryType::kDirectory && !placement.components.empty() &&
            (placement.entry->mode & kDirectoryMode) != kDirectoryMode) {
            folders.push_back(&placement);
        }
    }
    std::stable_sort(folders.begin(), folders.end(), [](const Placement* a, const Placement* b) {
        return a->components.size() > b->components.size();
    });
    for (const Placement* placement : folders) {
        UniqueFd folder;
        if (int result = OpenFolder(*placement, placement->components.size(), false, folder);
            result != DECRYPT_OK || !folder) {
            return result;
        }
        if (::fchmod(folder.get(), placement->entry->mode & kDirectoryMode) != 0) {
            return FileFailure(*placement,
                               PathError(errno, Join(options_.directory, placement->components,
                                                     placement->components.size())));
        }
    }
    return DECRYPT_OK;
}

int Extraction::Plan(const std::vector<EntryInfo>& entries) {
    std::set<std::vector<std::string>> files;
    placements_.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (int result = PlaceEntry(entries[i], placements_[i], failure_); result != DECRYPT_OK) {
            return result;
        }
        if (entries[i].type == EntryType::kFile &&
            !files.insert(placements_[i].components).second) {
            return Refuse(entries[i], "the archive holds this name twice", failure_);
        }
    }
    return DECRYPT_OK;
}

// Without replace, a file already at any entry's place stops the extraction before anything
// is written. Link works the same way at the end, for a file that appears meanwhile.
int Extraction::CheckNothingInTheWay() {
    struct stat info {};
    if (::stat(options_.directory.c_str(), &info) != 0) return DECRYPT_OK;  // all is new
    if (int result = OpenRoot(); result != DECRYPT_OK) return result;
    for (const Placement& placement : placements_) {
        const std::size_t depth = placement.components.size();
        if (depth == 0) continue;
        UniqueFd folder;
        int result = OpenFolder(placement, depth - 1, false, folder);
        if (result != DECRYPT_OK) return result;
        if (!folder) continue;  // its folder is new, so is the entry
        const std::string& name = placement.components.back();
        if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (placement.entry->type == EntryType::kDirectory) {
            if (S_ISDIR(info.st_mode)) continue;
            if (S_ISLNK(info.st_mode)) {
                return Refuse(*placement.entry, "a symbolic link stands in its place", failure_);
            }
        }
        if (placement.entry->type == EntryType::kFile && options_.replace &&
            !S_ISDIR(info.st_mode)) {
            continue;
        }
        failure_.entry = PrintableName(*placement.entry);
        failure_.reason = Join(options_.directory, placement.components, depth) +
                          (options_.replace ? " is in the way" : " exists; use --force");
        return ZIP_ERR_EXISTS;
    }
    return DECRYPT_OK;
}

int Extraction::OpenRoot() {
    if (root_) return DECRYPT_OK;
    const char* path = options_.directory.c_str();
    if (::mkdir(path, kDirectoryMode) == 0) {
        createdRoot_ = true;
    } else if (errno != EEXIST) {
        return FileFailure({}, PathError(errno, options_.directory));
    }
    root_.reset(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_) return FileFailure({}, PathError(errno, options_.directory));
    return DECRYPT_OK;
}

// The folder holding the first depth components, walked one component at a time so that no
// symbolic link on the way is followed. Without create, a folder that does not exist yet
// leaves folder empty.
int Extraction::OpenFolder(const Placement& placement, std::size_t depth, bool create,
                           UniqueFd& folder) {
    folder.reset(::dup(root_.get()));
    if (!folder) return FileFailure(placement, PathError(errno, options_.directory));
    for (std::size_t i = 0; i < depth; ++i) {
        const char* part = placement.components[i].c_str();
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        UniqueFd next(::openat(folder.get(), part, flags));
        if (!next && errno == ENOENT) {
            if (!create) {
                folder.reset();
                return DECRYPT_OK;
            }
            if (::mkdirat(folder.get(), part, kDirectoryMode) == 0) ++summary_.directories;
            next.reset(::openat(folder.get(), part, flags));
        }
        if (!next) {
            int code = errno;
            struct stat info {};
            if (::fstatat(folder.get(), part, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(info.st_mode)) {
                return Refuse(*placement.entry, "a symbolic link stands in its path", failure_);
            }
            return FileFailure(
                placement, PathError(code, Join(options_.directory, placement.components, i + 1)));
        }
        folder = std::move(next);
    }
    return DECRYPT_OK;
}

int Extraction::Extract(ArchiveReader& reader, const Placement& placement) {
    if (placement.entry->type == EntryType::kFile) return ExtractFile(reader, placement);
    UniqueFd folder;
    return OpenFolder(placement, placement.components.size(), true, folder);
}

int Extraction::ExtractFile(ArchiveReader& reader, const Placement& placement) {
    const EntryInfo& entry = *placement.entry;
    const std::size_t depth = placement.components.size();
    UniqueFd folder;
    if (int result = OpenFolder(placement, depth - 1, true, folder); result != DECRYPT_OK) {
        return result;
    }
    const std::string shown = Join(options_.directory, placement.components, depth);
    ExtractedFile file;
    FileError error;
    if (!file.Create(folder.get(), shown, error)) return FileFailure(placement, error);
    const DataSink toFile = [&](const void* data, std::size_t size) {
        return file.Write(data, size, error) ? static_cast<int>(DECRYPT_OK)
                                             : FileFailure(placement, error);
    };
    if (int result = ReadEntryData(reader, entry, toFile, failure_); result != DECRYPT_OK) {
        return result;
    }
    const std::int64_t* mtime = entry.mtimeKnown ? &entry.mtime : nullptr;
    if (!file.Finish(entry.mode & kFileModeLimit, mtime, error)) {
        return FileFailure(placement, error);
    }
    if (!file.Commit(placement.components.back(), options_.replace, error)) {
        if (error.code == EEXIST && !options_.replace) {
            failure_.entry = PrintableName(entry);
            failure_.reason = shown + " exists; use --force";
            return ZIP_ERR_EXISTS;
        }
        return FileFailure(placement, error);
    }
    ++summary_.files;
    return DECRYPT_OK;
}

int Extraction::FileFailure(const Placement& placement, const FileError& error) {
    failure_.entry = placement.entry ? PrintableName(*placement.entry) : std::string();
    failure_.reason = error.Describe();
    return DECRYPT_ERR_OPEN;
}

}  // namespace

int ExtractEntries(package::DecryptedView& view, const std::vector<EntryInfo>& entries,
                   const ExtractOptions& options, ExtractSummary& summary,
                   package::Failure& failure) {
    return Extraction(view, options, summary, failure).Run(entries);
}

}  // namespace quarn::archive
