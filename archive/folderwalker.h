#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "archive/extractionplan.h"

#include "platform/fileio.h"

namespace quarn::archive {

// Opens the folders below a root one component at a time, never through a symbolic link, and
// creates the missing ones when asked (0700, whatever the umask). The folder opened last stays
// open for the next request, as an archive's entries come grouped by folder.
class FolderWalker {
public:
    enum class Step {
        kOpen,       // folder holds the folder
        kMissing,    // without create: a component does not exist (nor anything below it)
        kLink,       // a component is a symbolic link
        kNotFolder,  // a component is a file or a special file
        kFailed,     // error says why
    };

    FolderWalker(std::shared_ptr<const platform::UniqueFd> root, std::string rootPath)
        : root_(std::move(root)), rootPath_(std::move(rootPath)) {}

    // The folder of the first `depth` components. On any step but kOpen, `failedAt` is the
    // number of components up to the one at fault.
    [[nodiscard]] Step Open(const PathComponents& components, std::size_t depth, bool create,
                            std::shared_ptr<const platform::UniqueFd>& folder,
                            std::size_t& failedAt, platform::FileError& error);

    // Folders this walker created.
    std::size_t created() const { return made_.size(); }
    // Removes the folders this walker created that are empty now, the deepest first, but for
    // those `keep` names (by their path as PathOf gives it); never a folder that was there
    // before. How many went.
    std::size_t RemoveEmptyCreated(const std::set<std::string>& keep);
    // Called once for each folder that was there before this walker entered it (with its path,
    // for messages): extraction removes what killed runs left there.
    void OnExistingFolder(std::function<void(int folder, const std::string& shownPath)> visit) {
        visit_ = std::move(visit);
    }
    // The same visit for the root itself.
    void VisitRoot() { VisitOnce(root_->get(), rootPath_); }

    // The path of the first `depth` components, for messages.
    std::string PathOf(const PathComponents& components, std::size_t depth) const;

private:
    // A folder this walker created: its parent, its name there and what it is.
    struct Made {
        std::shared_ptr<const platform::UniqueFd> parent;
        std::string name;
        std::string shownPath;
        dev_t device = 0;
        ino_t inode = 0;
    };

    [[nodiscard]] Step Enter(int parent, const std::string& name, const std::string& shownPath,
                             bool create, platform::UniqueFd& next, bool& made,
                             platform::FileError& error);
    void VisitOnce(int folder, const std::string& shownPath);

    std::shared_ptr<const platform::UniqueFd> root_;
    std::string rootPath_;
    std::vector<std::string> cachedPath_;
    std::shared_ptr<const platform::UniqueFd> cached_;
    std::vector<Made> made_;
    std::function<void(int, const std::string&)> visit_;
    std::set<std::pair<dev_t, ino_t>> visited_;
};

}  // namespace quarn::archive
