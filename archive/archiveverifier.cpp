/*
 * Checks an archive in three steps, listing its entries, finding its end and verifying the
 * entries' data, each run only if the one before succeeded. All three write to one verdict, which
 * the second function narrows to a single result and failure.
 */
#include "archive/archiveverifier.h"

#include <vector>

#include "archive/archiveresult.h"
#include "archive/centraldirectory.h"
#include "archive/entrydata.h"
#include "archive/entrylist.h"

namespace quarn::archive {

package::ArchiveVerdict VerifyArchive(package::DecryptedView& listing,
                                      package::RandomAccessSource& data) {
    package::ArchiveVerdict verdict;
    std::vector<EntryInfo> entries;
    verdict.result = ListEntries(listing, entries, verdict.failure);
    // Set even when the listing failed, so it then counts only what the list held by that point.
    verdict.entries = entries.size();
    ArchiveEnd end;
    if (verdict.result == DECRYPT_OK)
        verdict.result = FindArchiveEnd(listing, end, verdict.failure);
    if (verdict.result == DECRYPT_OK) {
        verdict.result = VerifyEntries(data, end, entries, verdict.failure, verdict.unverified);
    }
    verdict.damaged = verdict.result == ZIP_ERR_DAMAGED;
    return verdict;
}

int VerifyEveryEntry(package::DecryptedView& view, package::Failure& failure) {
    package::ArchiveVerdict verdict = VerifyArchive(view, view);
    failure = verdict.failure;
    // A fault in the archive outranks entries that could not be verified; of those, only the first
    // is told, as failure holds one.
    if (verdict.result != DECRYPT_OK || verdict.unverified.empty()) return verdict.result;
    const package::UnverifiedEntry& first = verdict.unverified.front();
    failure.entry = first.name;
    failure.reason = first.reason;
    return first.result;
}

}  // namespace quarn::archive
