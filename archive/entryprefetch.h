#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "archive/entrydata.h"
#include "archive/entrylist.h"
#include "archive/extractionplan.h"
#include "package/decryptedview.h"
#include "package/outcome.h"
#include "package/secret.h"

namespace quarn::archive {

// Reads the entries an extraction writes one step ahead of it, on a thread and a view of the
// package of its own: while one core writes a file, the other decrypts, inflates and sums the
// next. Entries are asked for in the order given; a few pieces at most are held, so memory stays
// the same whatever the archive's size. Where no second view or thread can be had, or the entries
// are too small for the hand-over to pay, each is read when asked for, on the caller's thread.
class EntryPrefetch {
public:
    // Entries are asked for in the plan's order; the plan's entries point into `entries`.
    EntryPrefetch(package::DecryptedView& view, const std::vector<EntryInfo>& entries,
                  const ExtractionPlan& plan);
    ~EntryPrefetch();
    EntryPrefetch(const EntryPrefetch&) = delete;
    EntryPrefetch& operator=(const EntryPrefetch&) = delete;

    // Hands the entry's data to sink, as ListedEntryReader::Read does; index, the entry's place in
    // the listing, must be the plan's next.
    Outcome Read(std::size_t index, const DataSink& sink, package::Failure& failure);

private:
    struct Piece {
        std::vector<unsigned char, WipingAllocator<unsigned char>> bytes;
        std::size_t size = 0;
    };
    // A piece of an entry's data, or (without one) the end of the entry and how it went.
    struct Event {
        std::unique_ptr<Piece> piece;
        Outcome outcome = Outcome::Ok;
        package::Failure failure;
    };

    static bool WorthReadingAhead(const std::vector<EntryInfo>& entries);
    void ReadAhead();
    Outcome Hand(const void* data, std::size_t size);
    void Post(Event event);
    // Waits for the next event; false once the reading ahead is stopped.
    Event Take();

    const std::vector<EntryInfo>& entries_;
    std::vector<std::size_t> order_;
    ListedEntryReader direct_;
    package::DecryptedView twin_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Event> events_;
    std::vector<std::unique_ptr<Piece>> spare_;
    std::size_t piecesOut_ = 0;  // pieces made and not yet given back
    bool stopping_ = false;
    std::optional<std::thread> thread_;
};

}  // namespace quarn::archive
