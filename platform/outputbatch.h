#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomicoutputfile.h"
#include "platform/fileerror.h"
#include "platform/filefaults.h"
#include "platform/workqueue.h"

namespace quarn::platform {

// Which output of a batch failed, and why.
struct BatchFailure {
    std::size_t tag = 0;
    FileError error;
};

// How much one batch may hold. Each output held costs a descriptor and half a KiB, and three
// batches may be open: three of 1,536 files hold about what two of 2,048 did (4,608 outputs
// against 4,096). On ext4 100,000 tiny files took the same wall time, within the spread of
// runs, in batches of 1,536 and of 2,048; 1,024 were slower.
struct BatchLimits {
    std::size_t files = 1536;
    std::uint64_t bytes = 64ull << 20;
};

// Many complete outputs put in place together: one sync of each file system makes the data of a
// whole batch durable, then each output takes its name, and a later sync makes those names
// durable, instead of two synchronous syncs per file. A name is only ever given to a file whose
// data is on disk, so after a crash at any moment every output is whole or absent.
//
// Placing is two stages on threads of their own while the caller writes the next batch: one
// syncs a batch's data while the other gives the batch before it its names. Syncing waits on
// the disk and naming on the folders, so each hides the other: on 100,000 tiny files the sync
// and the names of a batch take much the same time. At most three batches are open at a time
// (one filling, one syncing, one being named), which bounds the descriptors and the unwritten
// data.
class OutputBatch {
public:
    explicit OutputBatch(BatchLimits limits);
    // Outputs not handed over are dropped, unplaced; the batches handed over are placed first.
    ~OutputBatch();
    OutputBatch(const OutputBatch&) = delete;
    OutputBatch& operator=(const OutputBatch&) = delete;

    // Keeps a complete output until its batch is placed; `tag` names it in a failure.
    void Add(std::unique_ptr<AtomicOutputFile> output, std::size_t tag);
    // Time to hand the batch over: it holds as many files or bytes as it may.
    bool full() const;
    // Drops the outputs added since the last Submit: they never appear.
    void Drop() { filling_.clear(); }

    // Hands the outputs added since the last call over to be placed, once no more than one
    // batch before them is still being placed. False when a batch failed: those after its
    // failed output are dropped, and so is everything handed over later.
    [[nodiscard]] bool Submit(BatchFailure& failure);
    // Submits what is left and waits until every output is in place and its name durable. The
    // batch ends there: nothing is added after it.
    [[nodiscard]] bool Finish(BatchFailure& failure);
    // Outputs in place so far.
    std::size_t placed() const;

private:
    struct Item {
        std::unique_ptr<AtomicOutputFile> output;
        std::size_t tag = 0;
    };
    // A file system to sync, through one of its folders that an output keeps open.
    struct FileSystem {
        dev_t device = 0;
        std::shared_ptr<const UniqueFd> folder;
    };

    // A batch handed over: synced, then named.
    struct Handed {
        std::vector<Item> items;
        bool syncFailed = false;
        FileError syncError;
    };
    // Batches handed over and not yet named: one being synced, the one before it being named.
    static constexpr std::size_t kInFlight = 2;
    enum class Stages { kPending, kGo, kAbandoned };

    // The batches handed over are the items of the one work queue: the syncer takes them in
    // turn as a worker, the namer takes them synced, in the same order, as its consumer. A
    // failed sync or name is the queue's stop: nothing after it is synced or named.
    void SyncStage();
    void NameStage();
    // Each stage's work on one batch, with the lock let go meanwhile; false when it failed.
    bool SyncBatch(std::size_t item);
    bool NameBatch(std::size_t item);
    // Both stages on threads of their own, or neither: then the caller does both in Submit.
    void StartStages();
    bool AwaitStart();
    // No batch comes after those handed over: the stages place them and end, and what a
    // failure left unplaced is dropped.
    void EndStages();
    Handed& HandedAt(std::size_t item) { return *pipeline_[item - front_]; }  // with the lock
    static void AddFileSystem(const AtomicOutputFile& output, std::vector<FileSystem>& into);
    static void AddFileSystem(const FileSystem& fileSystem, std::vector<FileSystem>& into);
    [[nodiscard]] static bool Sync(std::vector<FileSystem>& fileSystems, faults::FileStep step,
                                   const std::string& shownPath, FileError& error);
    void Fail(std::size_t tag, const FileError& error);  // with the lock held

    BatchLimits limits_;
    std::vector<Item> filling_;
    std::uint64_t fillingBytes_ = 0;
    WorkQueue queue_{WorkQueue::OpenEnded{}, kInFlight};
    bool started_ = false;
    bool ended_ = false;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Stages stages_ = Stages::kPending;
    // The batches handed over and not yet named, the queue's item front_ first.
    std::deque<std::unique_ptr<Handed>> pipeline_;
    std::size_t front_ = 0;
    bool namerDone_ = false;
    bool failed_ = false;
    BatchFailure failure_;
    std::size_t placed_ = 0;
    std::size_t lastPlacedTag_ = 0;
    std::string lastPlacedPath_;
    // File systems holding names that no sync has made durable yet; the next sync does.
    std::vector<FileSystem> unsynced_;
    std::thread syncer_;
    std::thread namer_;
};

// How many outputs a batch may hold: as many as a share of the process's descriptor limit allows,
// after raising its soft limit towards the hard one as far as that takes.
BatchLimits BatchLimitsForThisProcess();

}  // namespace quarn::platform
