#include "archive/entrydata.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log/text.h"
#include "package/decryptedview.h"
#include "package/outcome.h"
#include "platform/workqueue.h"

namespace quarn::archive {
namespace {

// The names libarchive gives the methods, which scripts and people who read its messages know:
// a method no reader has is told in the same words as where libarchive tells it.
const char* MethodName(std::uint16_t method) {
    static constexpr struct {
        std::uint16_t id;
        const char* name;
    } kNames[] = {
        {0, "uncompressed"},   {1, "shrinking"},
        {2, "reduced-1"},      {3, "reduced-2"},
        {4, "reduced-3"},      {5, "reduced-4"},
        {6, "imploded"},       {7, "reserved"},
        {8, "deflation"},      {9, "deflation-64-bit"},
        {10, "ibm-terse"},     {11, "reserved"},
        {12, "bzip"},          {13, "reserved"},
        {14, "lzma"},          {15, "reserved"},
        {16, "reserved"},      {17, "reserved"},
        {18, "ibm-terse-new"}, {19, "ibm-lz777"},
        {93, "zstd"},          {95, "xz"},
        {96, "jpeg"},          {97, "wav-pack"},
        {98, "ppmd-1"},        {99, "aes"},
    };
    for (const auto& known : kNames) {
        if (known.id == method) return known.name;
    }
    return "??";
}

}  // namespace

bool CannotBeRead(Outcome result) {
    return result == Outcome::EncryptedEntry || result == Outcome::UnsupportedMethod;
}

ListedEntryReader::ListedEntryReader(package::RandomAccessSource& source,
                                     const std::vector<EntryInfo>& entries)
    : entries_(entries), reader_(source), decoder_(source) {}

Outcome ListedEntryReader::Read(std::size_t index, const DataSink& sink,
                                package::Failure& failure) {
    const EntryInfo& info = entries_[index];
    if (info.encrypted) {
        failure.entry = PrintableName(info);
        failure.reason = "the entry is encrypted inside the ZIP archive";
        return Outcome::EncryptedEntry;
    }
    // Its CRC-32 was checked to be no data's with the directory.
    if (info.emptyLzma) return Outcome::Ok;
    if (EntryReader::Reads(info)) return reader_.Read(info, sink, failure);
    if (MethodDecoder::Decodes(info.data.method)) return decoder_.Read(info, sink, failure);
    failure.entry = PrintableName(info);
    failure.reason = "Unsupported ZIP compression method (" + std::to_string(info.data.method) +
                     ": " + MethodName(info.data.method) + ")";
    return Outcome::UnsupportedMethod;
}

void ListedEntryReader::ReadOnly(std::size_t first, std::size_t last) {
    std::uint64_t end = 0;
    for (std::size_t i = first; i < last; ++i) {
        const DataExtent& data = entries_[i].data;
        end = std::max(end, data.offset + data.compressedSize);
    }
    reader_.LimitReadAhead(end);
}

Outcome VerifyEntryRange(ListedEntryReader& reader, std::size_t first, std::size_t last,
                         const std::atomic<bool>* stop, EntryReading& reading) {
    reader.ReadOnly(first, last);
    const DataSink discard = [](const void*, std::size_t) { return Outcome::Ok; };
    for (std::size_t i = first; i < last; ++i) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return Outcome::Cancelled;
        Outcome result = reader.Read(i, discard, reading.failure);
        if (CannotBeRead(result)) {
            reading.unverified.push_back(
                {reading.failure.entry, text::PrintableText(reading.failure.reason), result});
            reading.failure = package::Failure{};
            continue;
        }
        if (result != Outcome::Ok) return result;
    }
    return Outcome::Ok;
}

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

double TotalCostOf(const std::vector<EntryInfo>& entries) {
    double total = 0;
    for (const EntryInfo& entry : entries)
        total += CostOf(entry);
    return total;
}

// Where the runs of entries end: contiguous, of about the same share of `total` (all entries'
// cost) each, so that each worker reads whole stretches of the archive in order (the small
// entries of a stretch come through one window).
std::vector<std::size_t> RunEnds(const std::vector<EntryInfo>& entries, double total,
                                 std::size_t runs) {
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
// are told in the archive's order, as if one reader had gone through it all. Where no second
// view or thread can be had, the caller reads every run itself.
Outcome VerifyOnWorkers(ViewLanes& lanes, const std::vector<EntryInfo>& entries, double total,
                        package::Failure& failure,
                        std::vector<package::UnverifiedEntry>& unverified) {
    const std::vector<std::size_t> ends = RunEnds(entries, total, lanes.most() * kRunsPerWorker);
    std::vector<Outcome> results(ends.size(), Outcome::Ok);
    std::vector<EntryReading> readings(ends.size());
    platform::WorkQueue queue(ends.size());
    lanes.Run([&](package::RandomAccessSource& source) {
        // One reader for all the runs a worker takes: its buffers are set up once.
        ListedEntryReader reader(source, entries);
        platform::WorkQueue::Worker taker(queue);
        while (std::optional<std::size_t> run = taker.Next()) {
            const std::size_t first = *run == 0 ? 0 : ends[*run - 1];
            results[*run] =
                VerifyEntryRange(reader, first, ends[*run], &taker.stop(), readings[*run]);
            if (results[*run] != Outcome::Ok) taker.Failed();
        }
    });
    for (std::size_t run = 0; run < ends.size(); ++run) {
        unverified.insert(unverified.end(), readings[run].unverified.begin(),
                          readings[run].unverified.end());
        if (results[run] != Outcome::Ok) {
            failure = std::move(readings[run].failure);
            return results[run];
        }
    }
    return Outcome::Ok;
}

}  // namespace

Outcome VerifyEntries(package::RandomAccessSource& source, const std::vector<EntryInfo>& entries,
                      package::Failure& failure,
                      std::vector<package::UnverifiedEntry>& unverified) {
    source.ReadInOrderFromHere();
    EntryReading reading;
    ListedEntryReader reader(source, entries);
    Outcome result = VerifyEntryRange(reader, 0, entries.size(), nullptr, reading);
    failure = std::move(reading.failure);
    unverified = std::move(reading.unverified);
    return result;
}

ViewLanes::ViewLanes(package::DecryptedView& view, std::size_t most) : view_(view), most_(most) {
    if (view_.size() >= kWorthSplitting) Start();
}

ViewLanes::~ViewLanes() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    threads_.reset();
}

// Each lane opens its own view on its own thread, while the caller goes on: opening them one
// after the other on the caller kept it from its own part for 0.25 ms a view. A view that does
// not open gives its lane nothing to do. Without a thread the work gets done by those that
// started.
void ViewLanes::Start() {
    if (threads_ || most_ <= 1) return;
    for (std::size_t i = 0; i + 1 < most_; ++i) {
        twins_.push_back(std::make_unique<package::DecryptedView>(view_.password(), nullptr));
    }
    threads_ = std::make_unique<platform::WorkerThreads>(
        twins_.size(), [this](std::size_t index) { Lane(index); });
}

void ViewLanes::Lane(std::size_t index) {
    package::DecryptedView& twin = *twins_[index];
    const bool open = view_.OpenTwin(twin) == Outcome::Ok;
    std::size_t done = 0;
    for (;;) {
        const std::function<void(package::RandomAccessSource&)>* work = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return ending_ || round_ != done; });
            if (ending_) return;
            done = round_;
            work = work_;
        }
        if (open) (*work)(twin);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --running_;
        }
        changed_.notify_all();
    }
}

void ViewLanes::Run(const std::function<void(package::RandomAccessSource&)>& work) {
    Start();
    const std::size_t lanes = threads_ ? threads_->started() : 0;
    if (lanes > 0) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            work_ = &work;
            ++round_;
            running_ = lanes;
        }
        changed_.notify_all();
    }
    work(view_);
    if (lanes == 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return running_ == 0; });
    work_ = nullptr;
}

Outcome VerifyEntriesOn(ViewLanes& lanes, const std::vector<EntryInfo>& entries,
                        package::Failure& failure,
                        std::vector<package::UnverifiedEntry>& unverified) {
    const double total = TotalCostOf(entries);
    if (lanes.most() <= 1 || entries.size() <= 1 || total < static_cast<double>(kWorthSplitting)) {
        return VerifyEntries(lanes.view(), entries, failure, unverified);
    }
    return VerifyOnWorkers(lanes, entries, total, failure, unverified);
}

}  // namespace quarn::archive
