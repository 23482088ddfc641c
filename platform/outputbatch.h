#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomicoutputfile.h"
#include "platform/fileerror.h"
#include "platform/filefaults.h"

namespace quarn::platform {

// Which output of a batch failed, and why.
struct BatchFailure {
    std::size_t tag = 0;
    FileError error;
};

// Many complete outputs put in place together: one sync of each file system makes the data of a
// whole batch durable, then each output takes its name, and the next sync makes those names
// durable, instead of two synchronous syncs per file. A name is only ever given to a file whose
// data is on disk, so after a crash at any moment every output is whole or absent. Batches are
// placed on a thread of their own while the caller writes the next one; at most two batches are
// open at a time, which bounds the descriptors and the unwritten data.
// How much one batch may hold. Each output held costs a descriptor and half a KiB: 2,048 tiny
// files take a sync of each file system much as 4,096 do (measured within 2 % on ext4), and
// hold half the memory.
struct BatchLimits {
    std::size_t files = 2048;
    std::uint64_t bytes = 64ull << 20;
};

class OutputBatch {
public:
    explicit OutputBatch(BatchLimits limits);
    // Outputs not handed over are dropped, unplaced; a batch being placed is finished first.
    ~OutputBatch();
    OutputBatch(const OutputBatch&) = delete;
    OutputBatch& operator=(const OutputBatch&) = delete;

    // Keeps a complete output until its batch is placed; `tag` names it in a failure.
    void Add(std::unique_ptr<AtomicOutputFile> output, std::size_t tag);
    // Time to hand the batch over: it holds as many files or bytes as it may.
    bool full() const;
    // Drops the outputs added since the last Submit: they never appear.
    void Drop() { filling_.clear(); }

    // Hands the outputs added since the last call to the placing thread, once the batch before
    // them is placed. False when a batch failed: those after its failed output are dropped, and
    // so is everything handed over later.
    [[nodiscard]] bool Submit(BatchFailure& failure);
    // Submits what is left and waits until every output is in place and its name durable.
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

    void PlaceBatches();
    // Places the batch handed over; `lock` holds the mutex, and is let go while placing.
    void PlaceHanded(std::unique_lock<std::mutex>& lock);
    void Place(std::vector<Item>& batch);
    static void AddFileSystem(const AtomicOutputFile& output, std::vector<FileSystem>& into);
    [[nodiscard]] static bool Sync(std::vector<FileSystem>& fileSystems, faults::FileStep step,
                                   const std::string& shownPath, FileError& error);
    [[nodiscard]] bool WaitIdle(BatchFailure& failure);
    void Fail(std::size_t tag, const FileError& error);  // with the lock held

    BatchLimits limits_;
    std::vector<Item> filling_;
    std::uint64_t fillingBytes_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Item> handed_;  // the batch the placing thread works on
    bool busy_ = false;
    bool stopping_ = false;
    bool failed_ = false;
    BatchFailure failure_;
    std::size_t placed_ = 0;
    std::size_t lastPlacedTag_ = 0;
    std::string lastPlacedPath_;
    // File systems holding names that no sync has made durable yet; the next sync does.
    std::vector<FileSystem> unsynced_;
    std::thread placer_;
};

// How many outputs a batch may hold: as many as a share of the process's descriptor limit allows,
// after raising its soft limit towards the hard one as far as that takes.
BatchLimits BatchLimitsForThisProcess();

}  // namespace quarn::platform
