#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "archive/archiveresult.h"
#include "archive/entrylist.h"
#include "package/decryptedview.h"

namespace quarn::archive {

struct ExtractOptions {
    std::string directory;  // created (0700) if missing; its parent must exist
    bool replace = false;   // an existing file may be replaced (--force)
};

struct ExtractSummary {
    std::size_t files = 0;
    std::size_t directories = 0;
};

// Writes the listed entries below the directory and nowhere else. Before anything is written,
// every entry is checked: only files and folders, no absolute names, no "..", no encrypted
// entries, no name twice, and (without replace) no file already there. Folders are 0700 and files
// at most 0600, never set-id. Each file appears only once complete and verified; on a failure
// the entries before it stay and failure names the one that failed.
[[nodiscard]] int ExtractEntries(package::DecryptedView& view,
                                 const std::vector<EntryInfo>& entries,
                                 const ExtractOptions& options, ExtractSummary& summary,
                                 package::Failure& failure);

}  // namespace quarn::archive
