#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "archive/entrylist.h"
#include "archive/entryreader.h"
#include "archive/methoddecoder.h"
#include "package/archiveverifier.h"
#include "package/decryptedview.h"
#include "package/outcome.h"
#include "package/randomaccesssource.h"
#include "platform/workqueue.h"

namespace quarn::archive {

// An entry that cannot be read (encrypted inside the ZIP, a method no reader here has): no
// damage, and no reason not to read the entries after it.
bool CannotBeRead(Outcome result);

// Reads listed entries' data, judged from the layout alone: an encrypted entry or a method no
// reader has is told as such; stored and deflated ones (nearly all there are) are read straight
// from where their headers place them (EntryReader), the rest decoded by libarchive
// (MethodDecoder). Each reader reads the entry and nothing else, so entries may be read in any
// order.
class ListedEntryReader {
public:
    ListedEntryReader(package::RandomAccessSource& source, const std::vector<EntryInfo>& entries);

    Outcome Read(std::size_t index, const DataSink& sink, package::Failure& failure);
    // Entries [first, last) are all this reader will read until it is given another range:
    // nothing past their data is read.
    void ReadOnly(std::size_t first, std::size_t last);

private:
    const std::vector<EntryInfo>& entries_;
    EntryReader reader_;
    MethodDecoder decoder_;
};

// What reading entries whole found beside damage: the entries that could not be read (encrypted
// inside the ZIP, a compression method the reader lacks), which is not damage.
struct EntryReading {
    package::Failure failure;
    std::vector<package::UnverifiedEntry> unverified;
};

// Reads the listed entries [first, last) whole, as an extraction would, and writes nothing. An
// entry that cannot be read is noted and passed over; the first entry found damaged ends the
// reading, and so does `stop` once set. A reader (and so a source) of its own per thread: calls
// may run side by side, and one reader may take run after run, its buffers kept from one to the
// next (each run gives the reader its own range, see ReadOnly).
Outcome VerifyEntryRange(ListedEntryReader& reader, std::size_t first, std::size_t last,
                         const std::atomic<bool>* stop, EntryReading& reading);

// The views a reading on several threads goes through: `view` and twins of it, each on a thread
// of its own that opens it and is kept, with its view, for the next reading (a listing, then the
// entries' data). A thread started on an idle core can take milliseconds to run, and opening a
// view takes a quarter of one: for an archive large enough to be shared out, the threads start
// at once, opening their views while the caller reads the central directory; for a smaller one,
// at the first reading that wants them.
class ViewLanes {
public:
    ViewLanes(package::DecryptedView& view, std::size_t most);
    ~ViewLanes();
    ViewLanes(const ViewLanes&) = delete;
    ViewLanes& operator=(const ViewLanes&) = delete;

    // work(view) on up to `most` threads, each with a view of its own, the caller on `view`
    // among them, and back once all are done; fewer when no further thread or twin can be had.
    void Run(const std::function<void(package::RandomAccessSource&)>& work);
    ReadingLanes lanes() {
        ReadingLanes lanes;
        lanes.count = most_;
        lanes.run = [this](const auto& work) { Run(work); };
        return lanes;
    }
    package::DecryptedView& view() { return view_; }
    std::size_t most() const { return most_; }

private:
    void Start();
    void Lane(std::size_t index);

    package::DecryptedView& view_;
    const std::size_t most_;
    std::vector<std::unique_ptr<package::DecryptedView>> twins_;  // one a lane, its own
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::function<void(package::RandomAccessSource&)>* work_ = nullptr;
    std::size_t round_ = 0;    // the readings asked for so far
    std::size_t running_ = 0;  // lanes not yet done with the current one
    bool ending_ = false;
    // Last, so that the threads end before the views they read.
    std::unique_ptr<platform::WorkerThreads> threads_;
};

// Every listed entry read whole on the views of `lanes`, up to their most (with one, or too
// little to share, VerifyEntries on the first view): the first fault in the archive's order,
// and the entries that could not be read in that order.
Outcome VerifyEntriesOn(ViewLanes& lanes, const std::vector<EntryInfo>& entries,
                        package::Failure& failure,
                        std::vector<package::UnverifiedEntry>& unverified);

// Every listed entry, in order, on one source, which is told so before the first is read.
Outcome VerifyEntries(package::RandomAccessSource& source, const std::vector<EntryInfo>& entries,
                      package::Failure& failure, std::vector<package::UnverifiedEntry>& unverified);

}  // namespace quarn::archive
