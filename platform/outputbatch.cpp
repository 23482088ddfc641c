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
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return pipeline_.empty(); });
        stopping_ = true;
    }
    changed_.notify_all();
    if (syncer_.joinable()) syncer_.join();
    if (namer_.joinable()) namer_.join();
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

bool OutputBatch::WaitIdle(BatchFailure& failure) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return pipeline_.empty(); });
    if (!failed_) return true;
    failure = failure_;
    return false;
}

bool OutputBatch::Submit(BatchFailure& failure) {
    if (!started_ && !filling_.empty()) StartStages();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return pipeline_.size() < kInFlight || failed_; });
    if (!failed_ && !filling_.empty()) {
        auto handed = std::make_unique<Handed>();
        handed->items = std::move(filling_);
        pipeline_.push_back(std::move(handed));
        filling_.clear();
        fillingBytes_ = 0;
        if (syncer_.joinable()) {
            changed_.notify_all();
        } else {
            // No threads to give: the batch is placed here, before the next one is written.
            while (SyncNext(lock)) {
            }
            while (NameNext(lock)) {
            }
        }
    }
    if (!failed_) return true;
    failure = failure_;
    lock.unlock();
    Drop();
    return false;
}

bool OutputBatch::Finish(BatchFailure& failure) {
    // Batches after a failure are still dropped by the stages: none is left once this returns.
    const bool submitted = Submit(failure);
    const bool placed = WaitIdle(failure) && submitted;
    // The names given so far become durable even when a later output failed: those files stay.
    std::lock_guard<std::mutex> lock(mutex_);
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
    std::optional<std::thread> syncer = StartThread([this] { RunStage(&OutputBatch::SyncNext); });
    if (!syncer) return;
    std::optional<std::thread> namer = StartThread([this] { RunStage(&OutputBatch::NameNext); });
    if (!namer) {
        // One stage alone would wait for the other: the caller does both.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        syncer->join();
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
        return;
    }
    syncer_ = std::move(*syncer);
    namer_ = std::move(*namer);
}

void OutputBatch::RunStage(bool (OutputBatch::*stage)(std::unique_lock<std::mutex>&)) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if ((this->*stage)(lock)) continue;
        if (stopping_) return;
        changed_.wait(lock);
    }
}

// The data of the batch, and the names given before it, which is why this runs only once the
// batch before the one named meanwhile has its names.
bool OutputBatch::SyncNext(std::unique_lock<std::mutex>& lock) {
    if (synced_ >= pipeline_.size()) return false;
    Handed& handed = *pipeline_[synced_];
    const bool go = !failed_;
    std::vector<FileSystem> fileSystems = std::move(unsynced_);
    unsynced_.clear();
    lock.unlock();
    if (go) {
        for (const Item& item : handed.items)
            AddFileSystem(*item.output, fileSystems);
        handed.syncFailed = !Sync(fileSystems, faults::FileStep::kFlush,
                                  handed.items.front().output->path(), handed.syncError);
    }
    lock.lock();
    // What was not synced is for the next sync, or Finish, to try again.
    for (const FileSystem& fileSystem : fileSystems)
        AddFileSystem(fileSystem, unsynced_);
    ++synced_;
    changed_.notify_all();
    return true;
}

// Names are given in the batches' order, so a failure, whether of a sync or of a name, is
// always the first in the outputs' order, with every output before it in place.
bool OutputBatch::NameNext(std::unique_lock<std::mutex>& lock) {
    if (synced_ == 0) return false;
    Handed& handed = *pipeline_.front();
    const bool go = !failed_;
    if (go && handed.syncFailed) Fail(handed.items.front().tag, handed.syncError);
    lock.unlock();
    std::vector<FileSystem> named;
    if (go && !handed.syncFailed) {
        const TemporaryRecordHold oneRecordPerFolder;
        FileError error;
        for (Item& item : handed.items) {
            if (!item.output->CommitSynced(error)) {
                std::lock_guard<std::mutex> hold(mutex_);
                Fail(item.tag, error);
                break;
            }
            AddFileSystem(*item.output, named);
            std::lock_guard<std::mutex> hold(mutex_);
            ++placed_;
            lastPlacedTag_ = item.tag;
            lastPlacedPath_ = item.output->path();
        }
    }
    // What was not placed vanishes with its descriptor (or its hidden name).
    handed.items.clear();
    lock.lock();
    for (const FileSystem& fileSystem : named)
        AddFileSystem(fileSystem, unsynced_);
    pipeline_.pop_front();
    --synced_;
    changed_.notify_all();
    return true;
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
