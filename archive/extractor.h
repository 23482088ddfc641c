#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "archive/entrylist.h"
#include "package/decryptedview.h"
#include "package/outcome.h"

namespace quarn::archive {

struct ExtractOptions {
    std::string directory;    // created (0700) if missing; its parent must exist
    bool replace = false;     // an existing file may be replaced (--force)
    std::size_t threads = 1;  // the workers that read and write the files; 1: the caller alone
    // Only the entries these take (see PatternTakes); every entry when there are none.
    std::vector<std::string> patterns;
};

struct ExtractSummary {
    std::size_t files = 0;
    std::size_t directories = 0;
};

// Writes the listed entries below the directory and nowhere else. Before anything is written,
// the whole archive is checked: only files and folders (no links, devices or sockets; a FIFO
// entry is data zip read from a pipe, written as a file), no absolute names, no "..", no encrypted
// entries, no name twice, no path that is both a file and a folder, no name longer than the file
// system takes, and (without replace) no file already there. Folders it creates are 0700 and
// folders already there keep their modes; files are at most 0600, never set-id. Each file appears
// only once complete, verified and durable; on a failure or a stop the files completed before it
// stay and failure names the entry. With patterns, all of this holds for the entries they take,
// and only their data is read: an entry not taken, unsafe or damaged, stops nothing. A pattern
// that takes nothing is Outcome::NoMatch, before anything is written.
Result ExtractEntries(package::DecryptedView& view, const std::vector<EntryInfo>& entries,
                      const ExtractOptions& options, ExtractSummary& summary);

}  // namespace quarn::archive
