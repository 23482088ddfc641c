/*
 * Turns a list of path components into an open directory descriptor by stepping from parent
 * descriptor to child with openat, so no step resolves a whole path again. Open resumes from the
 * last folder it reached when it can, and Enter opens, creates or classifies a single component.
 * Folders made on the way are recorded with their parent's descriptor and inode, which
 * RemoveEmptyCreated later uses to undo them.
 */
#include "archive/folderwalker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quarn::archive {
namespace {

// O_NOFOLLOW guards only the last component of a path, so each openat must be given a single name.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kFolderMode = 0700;

}  // namespace

std::string FolderWalker::PathOf(const PathComponents& components, std::size_t depth) const {
    std::string path = rootPath_;
    for (std::size_t i = 0; i < depth; ++i) {
        path += '/';
        path += components[i];
    }
    return path;
}

FolderWalker::Step FolderWalker::Open(const PathComponents& components, std::size_t depth,
                                      bool create,
                                      std::shared_ptr<const platform::UniqueFd>& folder,
                                      std::size_t& failedAt, platform::FileError& error) {
    std::size_t start = 0;
    std::shared_ptr<const platform::UniqueFd> current = root_;
    // The cached folder serves only if its whole path is a prefix of the request: after a/b, a
    // request for a/b/c starts at component 2, while a/x starts again at the root. The size test
    // comes first, so the comparison stays within depth.
    if (cached_ && cachedPath_.size() <= depth &&
        std::equal(cachedPath_.begin(), cachedPath_.end(), components.begin())) {
        start = cachedPath_.size();
        current = cached_;
    }
    for (std::size_t i = start; i < depth; ++i) {
        platform::UniqueFd next;
        std::string name(components[i]);
        std::string shownPath = PathOf(components, i + 1);
        bool made = false;
        Step step = Enter(current->get(), name, shownPath, create, next, made, error);
        if (step != Step::kOpen) {
            failedAt = i + 1;
            return step;
        }
        auto entered = std::make_shared<const platform::UniqueFd>(std::move(next));
        struct stat info {};
        // If fstat fails, the folder is still used but not recorded, so it is neither counted nor
        // removed later.
        if (made && ::fstat(entered->get(), &info) == 0) {
            made_.push_back(
                {current, std::move(name), std::move(shownPath), info.st_dev, info.st_ino});
        }
        current = std::move(entered);
    }
    // Reached only on success; a failed request leaves the earlier cache in place.
    cachedPath_.clear();
    for (std::size_t i = 0; i < depth; ++i)
        cachedPath_.emplace_back(components[i]);
    cached_ = current;
    folder = std::move(current);
    return Step::kOpen;
}

FolderWalker::Step FolderWalker::Enter(int parent, const std::string& name,
                                       const std::string& shownPath, bool create,
                                       platform::UniqueFd& next, bool& made,
                                       platform::FileError& error) {
    next.reset(::openat(parent, name.c_str(), kFolderFlags));
    if (next) {
        VisitOnce(next.get(), shownPath);
        return Step::kOpen;
    }
    // Saved now, as the calls below may overwrite errno.
    int code = errno;
    if (code == ENOENT) {
        if (!create) return Step::kMissing;
        if (::mkdirat(parent, name.c_str(), kFolderMode) == 0) {
            next.reset(::openat(parent, name.c_str(), kFolderFlags));
            if (next) {
                made = true;
                // Owner-only, and enterable by the owner, whatever the umask.
                ::fchmod(next.get(), kFolderMode);
                return Step::kOpen;
            }
        } else if (errno == EEXIST) {
            // Another process made the folder between the open and mkdirat. It counts as existing:
            // made stays false, so cleanup leaves it alone.
            next.reset(::openat(parent, name.c_str(), kFolderFlags));
            if (next) {
                VisitOnce(next.get(), shownPath);
                return Step::kOpen;
            }
        }
        code = errno;
    }
    // The open's error alone does not tell a link from a file, so the name itself is examined. A
    // real folder that would not open, for lack of permission say, falls through to kFailed with
    // the saved code.
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode)) return Step::kLink;
        if (!S_ISDIR(info.st_mode)) return Step::kNotFolder;
    }
    platform::FailWith(error, shownPath, code);
    return Step::kFailed;
}

std::size_t FolderWalker::RemoveEmptyCreated(const std::set<std::string>& keep) {
    std::size_t removed = 0;
    // Each folder was made after its parent: the other way round, children go first.
    for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
        if (keep.contains(made->shownPath)) continue;
        struct stat info {};
        const int parent = made->parent->get();
        // Only the folder we made, should another have taken its name since.
        if (::fstatat(parent, made->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            info.st_dev != made->device || info.st_ino != made->inode) {
            continue;
        }
        // AT_REMOVEDIR refuses a folder that still has content, which serves as the test for
        // emptiness.
        if (::unlinkat(parent, made->name.c_str(), AT_REMOVEDIR) == 0) ++removed;
    }
    return removed;
}

void FolderWalker::VisitOnce(int folder, const std::string& shownPath) {
    if (!visit_) return;
    struct stat info {};
    // Device and inode identify the folder, so reaching it again after a cache miss does not
    // repeat the visit.
    if (::fstat(folder, &info) != 0 || !visited_.insert({info.st_dev, info.st_ino}).second) return;
    visit_(folder, shownPath);
}

}  // namespace quarn::archive
