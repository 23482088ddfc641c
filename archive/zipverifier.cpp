#include "archive/zipverifier.h"

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "archive/entrydata.h"
#include "archive/entrylist.h"
#include "package/outcome.h"
#include "platform/startthread.h"

namespace quarn::archive {
namespace {

// Below this much data a second thread costs more than it saves.
constexpr std::uint64_t kWorthSplitting = 4 * 1024 * 1024;

// The entry from which the second half of the data lies: each half is read on a core of its own.
// 0 when the archive is too small to split.
std::size_t SplitPoint(const std::vector<EntryInfo>& entries) {
    std::uint64_t total = 0;
    for (const EntryInfo& entry : entries)
        total += entry.data.compressedSize;
    if (total < kWorthSplitting || entries.size() < 2) return 0;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (sum >= total / 2) return i;
        sum += entries[i].data.compressedSize;
    }
    return entries.size() - 1;
}

// Reads the second half of the entries on another view of the package, on a thread of its own,
// while the caller reads the first half. Whatever is found first in the archive's order is the
// outcome, as if one reader had gone through it all.
class SplitVerification {
public:
    SplitVerification(package::DecryptedView& view, const std::vector<EntryInfo>& entries,
                      std::size_t split)
        : view_(view), entries_(entries), split_(split), twin_(view.password(), nullptr) {}

    // Nothing when no second view or thread could be had: the caller reads everything itself.
    std::optional<Outcome> Run(package::Failure& failure,
                               std::vector<package::UnverifiedEntry>& unverified);

private:
    bool StartSecondHalf();

    package::DecryptedView& view_;
    const std::vector<EntryInfo>& entries_;
    const std::size_t split_;
    package::DecryptedView twin_;
    std::atomic<bool> stopSecond_{false};
    EntryReading second_;
    Outcome secondResult_ = Outcome::Ok;
    std::optional<std::thread> thread_;
};

bool SplitVerification::StartSecondHalf() {
    if (view_.OpenTwin(twin_) != Outcome::Ok) return false;
    thread_ = platform::StartThread([this] {
        secondResult_ =
            VerifyEntryRange(twin_, entries_, split_, entries_.size(), &stopSecond_, second_);
    });
    return thread_.has_value();
}

std::optional<Outcome> SplitVerification::Run(package::Failure& failure,
                                              std::vector<package::UnverifiedEntry>& unverified) {
    if (!StartSecondHalf()) return std::nullopt;
    EntryReading first;
    const Outcome firstResult = VerifyEntryRange(view_, entries_, 0, split_, nullptr, first);
    // Damage in the first half comes before anything the second half could find.
    if (firstResult != Outcome::Ok) stopSecond_ = true;
    thread_->join();
    unverified = std::move(first.unverified);
    if (firstResult != Outcome::Ok) {
        failure = std::move(first.failure);
        return firstResult;
    }
    unverified.insert(unverified.end(), second_.unverified.begin(), second_.unverified.end());
    if (secondResult_ != Outcome::Ok) {
        failure = std::move(second_.failure);
        return secondResult_;
    }
    return Outcome::Ok;
}

package::ArchiveVerdict ListForVerdict(package::DecryptedView& listing,
                                       std::vector<EntryInfo>& entries) {
    package::ArchiveVerdict verdict;
    Result listed = ListEntries(listing, entries);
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
    verdict.damaged = verdict.result == Outcome::ArchiveDamaged;
    return verdict;
}

Result VerifyEveryEntry(package::DecryptedView& view) {
    std::vector<EntryInfo> entries;
    package::ArchiveVerdict verdict = ListForVerdict(view, entries);
    if (verdict.result == Outcome::Ok) {
        const std::size_t split = SplitPoint(entries);
        std::optional<Outcome> splitResult;
        if (split > 0) {
            splitResult =
                SplitVerification(view, entries, split).Run(verdict.failure, verdict.unverified);
        }
        verdict.result = splitResult
                             ? *splitResult
                             : VerifyEntries(view, entries, verdict.failure, verdict.unverified);
    }
    Result result{verdict.result, std::move(verdict.failure)};
    if (!result.ok() || verdict.unverified.empty()) return result;
    const package::UnverifiedEntry& first = verdict.unverified.front();
    result.failure.entry = first.name;
    result.failure.reason = first.reason;
    result.outcome = first.result;
    return result;
}

}  // namespace quarn::archive
