#include "archive/zipverifier.h"

#include <vector>

#include "archive/archiveend.h"
#include "archive/entrydata.h"
#include "archive/entrylist.h"
#include "package/outcome.h"

namespace quarn::archive {

package::ArchiveVerdict VerifyArchive(package::DecryptedView& listing,
                                      package::RandomAccessSource& data) {
    package::ArchiveVerdict verdict;
    std::vector<EntryInfo> entries;
    Result listed = ListEntries(listing, entries);
    verdict.result = listed.outcome;
    verdict.failure = std::move(listed.failure);
    verdict.entries = entries.size();
    ArchiveEnd end;
    if (verdict.result == Outcome::Ok)
        verdict.result = FindArchiveEnd(listing, end, verdict.failure);
    if (verdict.result == Outcome::Ok) {
        verdict.result = VerifyEntries(data, end, entries, verdict.failure, verdict.unverified);
    }
    verdict.damaged = verdict.result == Outcome::ArchiveDamaged;
    return verdict;
}

Result VerifyEveryEntry(package::DecryptedView& view) {
    package::ArchiveVerdict verdict = VerifyArchive(view, view);
    Result result{verdict.result, std::move(verdict.failure)};
    if (!result.ok() || verdict.unverified.empty()) return result;
    const package::UnverifiedEntry& first = verdict.unverified.front();
    result.failure.entry = first.name;
    result.failure.reason = first.reason;
    result.outcome = first.result;
    return result;
}

}  // namespace quarn::archive
