#include "archive/folderwalker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quarn::archive {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kFolderMode = 0700;

}  // namespace

std::string FolderWalker::PathOf(std::span<const std::string_view> components,
                                 std::size_t depth) const {
    std::string path = rootPath_;
    for (std::size_t i = 0; i < depth; ++i) {
        path += '/';
        path += components[i];
    }
    return path;
}

FolderWalker::Step FolderWalker::Open(std::span<const std::string_view> components,
                                      std::size_t depth, bool create,
                                      std::shared_ptr<const platform::UniqueFd>& folder,
                                      std::size_t& failedAt, platform::FileError& error) {
    std::size_t start = 0;
    std::shared_ptr<const platform::UniqueFd> current = root_;
    if (cached_ && cachedPath_.size() <= depth &&
        std::equal(cachedPath_.begin(), cachedPath_.end(), components.begin())) {
        start = cachedPath_.size();
        current = cached_;
    }
    for (std::size_t i = start; i < depth; ++i) {
        platform::UniqueFd next;
        Step step = Enter(current->get(), std::string(components[i]), PathOf(components, i + 1),
                          create, next, error);
        if (step != Step::kOpen) {
            failedAt = i + 1;
            return step;
        }
        current = std::make_shared<const platform::UniqueFd>(std::move(next));
    }
    cachedPath_.assign(components.begin(), components.begin() + static_cast<long>(depth));
    cached_ = current;
    folder = std::move(current);
    return Step::kOpen;
}

FolderWalker::Step FolderWalker::Enter(int parent, const std::string& name,
                                       const std::string& shownPath, bool create,
                                       platform::UniqueFd& next, platform::FileError& error) {
    next.reset(::openat(parent, name.c_str(), kFolderFlags));
    if (next) {
        VisitOnce(next.get(), shownPath);
        return Step::kOpen;
    }
    int code = errno;
    if (code == ENOENT) {
        if (!create) return Step::kMissing;
        if (::mkdirat(parent, name.c_str(), kFolderMode) == 0) {
            next.reset(::openat(parent, name.c_str(), kFolderFlags));
            if (next) {
                ++created_;
                // Owner-only, and enterable by the owner, whatever the umask.
                ::fchmod(next.get(), kFolderMode);
                return Step::kOpen;
            }
        } else if (errno == EEXIST) {
            next.reset(::openat(parent, name.c_str(), kFolderFlags));
            if (next) {
                VisitOnce(next.get(), shownPath);
                return Step::kOpen;
            }
        }
        code = errno;
    }
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode)) return Step::kLink;
        if (!S_ISDIR(info.st_mode)) return Step::kNotFolder;
    }
    platform::FailWith(error, shownPath, code);
    return Step::kFailed;
}

void FolderWalker::VisitOnce(int folder, const std::string& shownPath) {
    if (!visit_) return;
    struct stat info {};
    if (::fstat(folder, &info) != 0 || !visited_.insert({info.st_dev, info.st_ino}).second) return;
    visit_(folder, shownPath);
}

}  // namespace quarn::archive
