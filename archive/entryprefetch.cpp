/*
 * Reads entries' data on a second thread ahead of the caller, when the archive's sizes make that
 * worthwhile. The thread goes through the plan's entries in order and queues their data as pieces,
 * each entry closed by an event without a piece that carries its outcome. Read hands the queued
 * pieces to the sink and gives their buffers back for reuse. Without the thread, Read goes
 * straight to the direct reader.
 */
#include "archive/entryprefetch.h"

#include "archive/entrydata.h"

#include <cstring>
#include <utility>

#include "platform/startthread.h"

namespace quarn::archive {
namespace {

constexpr std::size_t kPieceSize = 256 * 1024;
// Pieces read ahead at most: a few MiB, whatever the archive holds.
constexpr std::size_t kPieces = 8;
// Handing an entry from one thread to the other costs a few microseconds: worth it when entries
// are large and there is much data, not for many tiny ones.
constexpr std::uint64_t kWorthData = 4 * 1024 * 1024;
constexpr std::uint64_t kWorthAverage = 32 * 1024;

}  // namespace

EntryPrefetch::EntryPrefetch(package::DecryptedView& view, const std::vector<EntryInfo>& entries,
                             const ExtractionPlan& plan)
    : entries_(entries), direct_(view, entries), twin_(view.password(), nullptr) {
    if (!WorthReadingAhead(entries) || view.OpenTwin(twin_) != Outcome::Ok) return;
    order_.reserve(plan.entries.size());
    // Each placement must point into `entries` itself, as its index is the distance from the
    // first. The list is complete before the thread starts, which reads it without the lock.
    for (const PlannedEntry& placement : plan.entries)
        order_.push_back(static_cast<std::size_t>(placement.entry - entries.data()));
    thread_ = platform::StartThread([this] { ReadAhead(); });
}

EntryPrefetch::~EntryPrefetch() {
    if (!thread_) return;
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so that a thread about to wait in Hand cannot miss it.
        stopping_ = true;
    }
    changed_.notify_all();
    thread_->join();
}

bool EntryPrefetch::WorthReadingAhead(const std::vector<EntryInfo>& entries) {
    std::uint64_t total = 0;
    for (const EntryInfo& entry : entries)
        total += entry.data.compressedSize;
    // 4 MiB in 128 entries averages 32 KiB and passes; in 129 it does not. The count is tested
    // first, so no division by zero.
    return entries.size() > 1 && total >= kWorthData && total / entries.size() >= kWorthAverage;
}

void EntryPrefetch::ReadAhead() {
    ListedEntryReader reader(twin_, entries_);
    const DataSink hand = [this](const void* data, std::size_t size) { return Hand(data, size); };
    for (std::size_t index : order_) {
        Event end;
        end.outcome = reader.Read(index, hand, end.failure);
        // After such an outcome nothing more is queued: a further Read would wait forever.
        const bool stop = end.outcome != Outcome::Ok && !CannotBeRead(end.outcome);
        Post(std::move(end));
        if (stop) return;
    }
}

// Copies the piece out: what the reader lends is good only until its next read.
Outcome EntryPrefetch::Hand(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        std::unique_ptr<Piece> piece;
        {
            std::unique_lock lock(mutex_);
            // A new piece is made only when none is spare and fewer than 8 are out, so at most 2
            // MiB of buffers exist.
            changed_.wait(lock,
                          [this] { return stopping_ || !spare_.empty() || piecesOut_ < kPieces; });
            if (stopping_) return Outcome::Cancelled;
            if (!spare_.empty()) {
                piece = std::move(spare_.back());
                spare_.pop_back();
            }
            ++piecesOut_;
        }
        if (!piece) {
            piece = std::make_unique<Piece>();
            piece->bytes.resize(kPieceSize);
        }
        // 600 KiB lent at once goes out as 256, 256 and 88 KiB.
        piece->size = std::min(size, kPieceSize);
        std::memcpy(piece->bytes.data(), bytes, piece->size);
        bytes += piece->size;
        size -= piece->size;
        Event event;
        event.piece = std::move(piece);
        Post(std::move(event));
    }
    return Outcome::Ok;
}

void EntryPrefetch::Post(Event event) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    changed_.notify_all();
}

EntryPrefetch::Event EntryPrefetch::Take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !events_.empty(); });
    Event event = std::move(events_.front());
    events_.pop_front();
    return event;
}

Outcome EntryPrefetch::Read(std::size_t index, const DataSink& sink, package::Failure& failure) {
    // With the thread, `index` selects nothing: entries must be asked for in the plan's order,
    // each read to its end.
    if (!thread_) return direct_.Read(index, sink, failure);
    for (;;) {
        Event event = Take();
        if (!event.piece) {
            failure = std::move(event.failure);
            return event.outcome;
        }
        // Called without the lock, so the thread can go on filling pieces meanwhile.
        const Outcome given = sink(event.piece->bytes.data(), event.piece->size);
        {
            std::lock_guard lock(mutex_);
            spare_.push_back(std::move(event.piece));
            --piecesOut_;
        }
        changed_.notify_all();
        if (given != Outcome::Ok) {
            failure.entry = PrintableName(entries_[index]);
            return given;
        }
    }
}

}  // namespace quarn::archive
