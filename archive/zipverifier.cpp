/*
 * Both public functions list the archive's entries first and read the entries' bytes only when the
 * listing ended in Ok, gathering what they learn in one ArchiveVerdict. VerifyArchive returns that
 * verdict whole, with unverified entries kept apart from the result. VerifyEveryEntry folds it
 * into a single Result, where an unverified entry turns an Ok into a failure.
 */
#include "archive/zipverifier.h"

#include <vector>

#include "archive/entrydata.h"
#include "archive/entrylist.h"
#include "package/outcome.h"

namespace quarn::archive {
namespace {

package::ArchiveVerdict ListForVerdict(package::DecryptedView& listing,
                                       std::vector<EntryInfo>& entries,
                                       const ReadingLanes& lanes = {}) {
    package::ArchiveVerdict verdict;
    Result listed = ListEntries(listing, entries, lanes);
    verdict.result = listed.outcome;
    verdict.failure = std::move(listed.failure);
    verdict.entries = entries.size();
    return verdict;
}

}  // namespace

package::ArchiveVerdict VerifyArchive(package::DecryptedView& listing,
                                      package::RandomAccessSource& data) {
    std::vector<EntryInfo> entries;
    package::ArchiveVerdict verdict = ListForVerdict(listing, entries);
    if (verdict.result == Outcome::Ok) {
        verdict.result = VerifyEntries(data, entries, verdict.failure, verdict.unverified);
    }
    // Only ArchiveDamaged counts as damage: another failure, or entries merely left unverified,
    // leaves this false.
    verdict.damaged = verdict.result == Outcome::ArchiveDamaged;
    return verdict;
}

Result VerifyEveryEntry(package::DecryptedView& view, std::size_t threads) {
    // The views the listing's lanes open serve the entries' workers next.
    ViewLanes lanes(view, threads);
    std::vector<EntryInfo> entries;
    package::ArchiveVerdict verdict = ListForVerdict(view, entries, lanes.lanes());
    if (verdict.result == Outcome::Ok) {
        verdict.result = VerifyEntriesOn(lanes, entries, verdict.failure, verdict.unverified);
    }
    Result result{verdict.result, std::move(verdict.failure)};
    // A failure already found wins over unverified entries. Past this line the list holds at least
    // one element, which front() needs.
    if (!result.ok() || verdict.unverified.empty()) return result;
    const package::UnverifiedEntry& first = verdict.unverified.front();
    result.failure.entry = first.name;
    result.failure.reason = first.reason;
    result.outcome = first.result;
    return result;
}

}  // namespace quarn::archive
