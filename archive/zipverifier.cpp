#include "archive/zipverifier.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "archive/entrydata.h"
#include "archive/entrylist.h"
#include "package/outcome.h"
#include "platform/workqueue.h"

namespace quarn::archive {
namespace {

// Below this much work (as CostOf counts it) more threads cost more than they save.
constexpr std::uint64_t kWorthSplitting = 4 * 1024 * 1024;
// Runs per worker: a worker that finishes early takes the next run, so that one slow run (a
// large entry, a slow method) does not leave the others idle, and the last runs, which some
// workers finish while others still read, are short. A run costs a worker little beyond its
// entries (a first read that no window serves), so they can be many.
constexpr std::size_t kRunsPerWorker = 16;
// Deflate makes at most this many bytes of one: an entry that declares more stops with damage
// once its compressed data is used up, so its declared size says nothing of the work.
constexpr std::uint64_t kMostInflation = 1032;

// What reading an entry costs, about: its compressed bytes are read and decrypted, and its data
// is summed (and inflated), so a deflated text of 256 KiB costs nearly what a stored one does,
// though its compressed bytes are a hundredth as many.
double CostOf(const EntryInfo& entry) {
    const std::uint64_t compressed = entry.data.compressedSize;
    const std::uint64_t inflated =
        compressed > std::numeric_limits<std::uint64_t>::max() / kMostInflation
            ? entry.size
            : std::min(entry.size, compressed * kMostInflation);
    return static_cast<double>(compressed) + static_cast<double>(inflated);
}

// Where the runs of entries end: contiguous, of about the same cost each, so that each worker
// reads whole stretches of the archive in order (the small entries of a stretch come through
// one window).
std::vector<std::size_t> RunEnds(const std::vector<EntryInfo>& entries, std::size_t runs) {
    double total = 0;
    for (const EntryInfo& entry : entries)
        total += CostOf(entry);
    std::vector<std::size_t> ends;
    double sum = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        sum += CostOf(entries[i]);
        // The end of run k lies where the cost first reaches k+1 shares of the total.
        if (ends.size() + 1 < runs &&
            sum * static_cast<double>(runs) >= total * static_cast<double>(ends.size() + 1))
            ends.push_back(i + 1);
    }
    if (ends.empty() || ends.back() != entries.size()) ends.push_back(entries.size());
    return ends;
}

// The runs read on several workers, each on a view of its own, through the one work queue:
// the first fault in the archive's order is the outcome, and the entries that could not be read
// are told in the archive's order, as if one reader had gone through it all. False when no
// second view could be had, or no thread for it: the caller reads everything itself.
bool VerifyOnWorkers(package::DecryptedView& view, const std::vector<EntryInfo>& entries,
                     std::size_t threads, package::ArchiveVerdict& verdict) {
    const std::vector<std::size_t> ends = RunEnds(entries, threads * kRunsPerWorker);
    std::vector<Outcome> results(ends.size(), Outcome::Ok);
    std::vector<EntryReading> readings(ends.size());
    platform::WorkQueue queue(ends.size());
    const auto work = [&](package::RandomAccessSource& source) {
        // One reader for all the runs a worker takes: its buffers are set up once.
        ListedEntryReader reader(source, entries);
        platform::WorkQueue::Worker taker(queue);
        while (std::optional<std::size_t> run = taker.Next()) {
            const std::size_t first = *run == 0 ? 0 : ends[*run - 1];
            results[*run] =
                VerifyEntryRange(reader, first, ends[*run], &taker.stop(), readings[*run]);
            if (results[*run] != Outcome::Ok) taker.Failed();
        }
    };
    // The views are opened here, one after the other, for opening reads the first view's state;
    // each worker starts as soon as its own is open, while the next one opens, and the caller,
    // the first worker, reads its view once it has opened the others. (Opening them all first
    // kept every worker waiting: 0.25 ms a view, 1.75 ms at 8 threads.) The threads go before the
    // views they read.
    std::vector<std::unique_ptr<package::DecryptedView>> twins;
    std::vector<std::unique_ptr<platform::WorkerThreads>> others;
    for (std::size_t i = 1; i < threads; ++i) {
        auto twin = std::make_unique<package::DecryptedView>(view.password(), nullptr);
        if (view.OpenTwin(*twin) != Outcome::Ok) break;
        package::DecryptedView& own = *twin;
        twins.push_back(std::move(twin));
        auto thread =
            std::make_unique<platform::WorkerThreads>(1, [&work, &own](std::size_t) { work(own); });
        // Without a thread the work gets done by those that started.
        if (thread->started() == 0) break;
        others.push_back(std::move(thread));
    }
    if (others.empty()) return false;
    work(view);
    others.clear();
    for (std::size_t run = 0; run < ends.size(); ++run) {
        verdict.unverified.insert(verdict.unverified.end(), readings[run].unverified.begin(),
                                  readings[run].unverified.end());
        if (results[run] != Outcome::Ok) {
            verdict.failure = std::move(readings[run].failure);
            verdict.result = results[run];
            return true;
        }
    }
    verdict.result = Outcome::Ok;
    return true;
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

Result VerifyEveryEntry(package::DecryptedView& view, std::size_t threads) {
    std::vector<EntryInfo> entries;
    package::ArchiveVerdict verdict = ListForVerdict(view, entries);
    if (verdict.result == Outcome::Ok) {
        double total = 0;
        for (const EntryInfo& entry : entries)
            total += CostOf(entry);
        const bool split =
            threads > 1 && entries.size() > 1 && total >= static_cast<double>(kWorthSplitting);
        if (!split || !VerifyOnWorkers(view, entries, threads, verdict)) {
            verdict.result = VerifyEntries(view, entries, verdict.failure, verdict.unverified);
        }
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
