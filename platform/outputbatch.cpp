#include "platform/outputbatch.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "platform/startthread.h"

namespace quarn::platform {

OutputBatch::OutputBatch(BatchLimits limits) : limits_(limits) {
    limits_.files = std::max<std::size_t>(limits_.files, 1);
}

// A batch handed over is still placed: its outputs are complete, and the caller was told it
// would be.
OutputBatch::~OutputBatch() {
    EndStages();
}

void OutputBatch::Add(std::unique_ptr<AtomicOutputFile> output, std::size_t tag) {
    fillingBytes_ += output->size();
    filling_.push_back({std::move(output), tag});
}

bool OutputBatch::full() const {
    return filling_.size() >= limits_.files || fillingBytes_ >= limits_.bytes;
}

std::size_t OutputBatch::placed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return placed_;
}

bool OutputBatch::Submit(BatchFailure& failure) {
    if (!started_ && !filling_.empty()) StartStages();
    if (!filling_.empty() && !ended_) {
        if (queue_.WaitForRoom()) {
            auto handed = std::make_unique<Handed>();
            handed->items = std::move(filling_);
            filling_.clear();
            fillingBytes_ = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                pipeline_.push_back(std::move(handed));
            }
            const std::size_t item = queue_.Add();
            if (!syncer_.joinable()) {
                // No threads to give: the batch is placed here, before the next one is written.
                {
                    WorkQueue::Worker syncer(queue_);
                    if (syncer.Next() && !SyncBatch(item)) syncer.Failed();
                }
                if (queue_.WaitFor(item)) {
                    (void)NameBatch(item);
                    queue_.Release(item);
                }
            }
        } else {
            // The queue stopped at a failed batch, which the namer is yet to come to.
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return failed_ || namerDone_; });
        }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!failed_) return true;
    failure = failure_;
    lock.unlock();
    Drop();
    // Nothing more is placed, and what was handed over after the failure goes before this
    // returns.
    EndStages();
    return false;
}

bool OutputBatch::Finish(BatchFailure& failure) {
    const bool submitted = Submit(failure);
    EndStages();
    // The names given so far become durable even when a later output failed: those files stay.
    std::lock_guard<std::mutex> lock(mutex_);
    const bool placed = submitted && !failed_;
    if (!placed) failure = failure_;
    FileError error;
    if (!Sync(unsynced_, faults::FileStep::kDirectorySync, lastPlacedPath_, error) && placed) {
        Fail(lastPlacedTag_, error);
        failure = failure_;
        return false;
    }
    return placed;
}

void OutputBatch::StartStages() {
    started_ = true;
    std::optional<std::thread> syncer = StartThread([this] {
        if (AwaitStart()) SyncStage();
    });
    if (!syncer) return;
    std::optional<std::thread> namer = StartThread([this] {
        if (AwaitStart()) NameStage();
    });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // One stage alone would wait for the other: the caller does both.
        stages_ = namer ? Stages::kGo : Stages::kAbandoned;
    }
    changed_.notify_all();
    if (!namer) {
        syncer->join();
        return;
    }
    syncer_ = std::move(*syncer);
    namer_ = std::move(*namer);
}

bool OutputBatch::AwaitStart() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stages_ != Stages::kPending; });
    return stages_ == Stages::kGo;
}

void OutputBatch::EndStages() {
    if (ended_) return;
    ended_ = true;
    queue_.Close();
    if (syncer_.joinable()) syncer_.join();
    if (namer_.joinable()) namer_.join();
    // Batches after a failure, never named: what they hold vanishes with its descriptors (or
    // their hidden names).
    std::lock_guard<std::mutex> lock(mutex_);
    pipeline_.clear();
}

void OutputBatch::SyncStage() {
    WorkQueue::Worker syncer(queue_);
    while (std::optional<std::size_t> item = syncer.Next()) {
        if (!SyncBatch(*item)) syncer.Failed();
    }
}

void OutputBatch::NameStage() {
    for (std::size_t item = 0; queue_.WaitFor(item); ++item) {
        (void)NameBatch(item);
        queue_.Release(item);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        namerDone_ = true;
    }
    changed_.notify_all();
}

// The data of the batch, and the names given before it: the queue hands this batch out only once
// the one two before it is named.
bool OutputBatch::SyncBatch(std::size_t item) {
    std::unique_lock<std::mutex> lock(mutex_);
    Handed& handed = HandedAt(item);
    std::vector<FileSystem> fileSystems = std::move(unsynced_);
    unsynced_.clear();
    lock.unlock();
    for (const Item& output : handed.items)
        AddFileSystem(*output.output, fileSystems);
    handed.syncFailed = !Sync(fileSystems, faults::FileStep::kFlush,
                              handed.items.front().output->path(), handed.syncError);
    lock.lock();
    // What was not synced is for the next sync, or Finish, to try again.
    for (const FileSystem& fileSystem : fileSystems)
        AddFileSystem(fileSystem, unsynced_);
    return !handed.syncFailed;
}

// Names are given in the batches' order, so a failure, whether of a sync or of a name, is
// always the first in the outputs' order, with every output before it in place.
bool OutputBatch::NameBatch(std::size_t item) {
    std::unique_lock<std::mutex> lock(mutex_);
    Handed& handed = HandedAt(item);
    bool named = !handed.syncFailed;
    if (!named) Fail(handed.items.front().tag, handed.syncError);
    lock.unlock();
    std::vector<FileSystem> fileSystems;
    if (named) {
        const TemporaryRecordHold oneRecordPerFolder;
        FileError error;
        for (Item& output : handed.items) {
            if (!output.output->CommitSynced(error)) {
                std::lock_guard<std::mutex> hold(mutex_);
                Fail(output.tag, error);
                named = false;
                break;
            }
            AddFileSystem(*output.output, fileSystems);
            std::lock_guard<std::mutex> hold(mutex_);
            ++placed_;
            lastPlacedTag_ = output.tag;
            lastPlacedPath_ = output.output->path();
        }
        if (!named) queue_.StopAfter(item);
    }
    // What was not placed vanishes with its descriptor (or its hidden name).
    handed.items.clear();
    lock.lock();
    for (const FileSystem& fileSystem : fileSystems)
        AddFileSystem(fileSystem, unsynced_);
    pipeline_.pop_front();
    ++front_;
    lock.unlock();
    changed_.notify_all();
    return named;
}

void OutputBatch::AddFileSystem(const AtomicOutputFile& output, std::vector<FileSystem>& into) {
    AddFileSystem({output.device(), output.folderHandle()}, into);
}

void OutputBatch::AddFileSystem(const FileSystem& fileSystem, std::vector<FileSystem>& into) {
    if (std::none_of(into.begin(), into.end(),
                     [&](const FileSystem& known) { return known.device == fileSystem.device; })) {
        into.push_back(fileSystem);
    }
}

// syncfs also reports the write-back errors of the file system since the descriptor was opened,
// which is the whole time its outputs were written.
bool OutputBatch::Sync(std::vector<FileSystem>& fileSystems, faults::FileStep step,
                       const std::string& shownPath, FileError& error) {
    for (const FileSystem& fileSystem : fileSystems) {
        int code = faults::StepFault(step);
        if (code == 0 && ::syncfs(fileSystem.folder->get()) != 0) code = errno;
        if (code != 0) return FailWith(error, shownPath, code);
    }
    fileSystems.clear();
    return true;
}

void OutputBatch::Fail(std::size_t tag, const FileError& error) {
    if (failed_) return;
    failed_ = true;
    failure_.tag = tag;
    failure_.error = error;
}

BatchLimits BatchLimitsForThisProcess() {
    BatchLimits limits;
    // Three batches are open at once, and each output holds its file, maybe the file it replaces,
    // and its folder (one for all outputs in the same folder, at worst one each).
    constexpr rlim_t kPerOutput = 3 * 3;
    constexpr rlim_t kSpare = 64;
    const rlim_t wanted = kPerOutput * limits.files + kSpare;
    struct rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return limits;
    // The soft limit is low for the sake of programs that use select(); nothing here does.
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < wanted) {
        struct rlimit raised = files;
        raised.rlim_cur =
            files.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, files.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
    }
    if (files.rlim_cur != RLIM_INFINITY) {
        const rlim_t share = files.rlim_cur > kSpare ? (files.rlim_cur - kSpare) / kPerOutput : 0;
        limits.files = std::clamp<std::size_t>(static_cast<std::size_t>(share), 4, limits.files);
    }
    return limits;
}

}  // namespace quarn::platform
