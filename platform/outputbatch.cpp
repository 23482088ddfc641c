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

OutputBatch::~OutputBatch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (placer_.joinable()) placer_.join();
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
    changed_.wait(lock, [&] { return !busy_; });
    if (!failed_) return true;
    failure = failure_;
    return false;
}

bool OutputBatch::Submit(BatchFailure& failure) {
    if (!WaitIdle(failure)) {
        Drop();
        return false;
    }
    if (filling_.empty()) return true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handed_ = std::move(filling_);
        busy_ = true;
    }
    filling_.clear();
    fillingBytes_ = 0;
    if (!placer_.joinable()) {
        std::optional<std::thread> placer = StartThread([this] { PlaceBatches(); });
        if (!placer) {
            // No second thread: the batch is placed here, before the next one is written.
            std::unique_lock<std::mutex> lock(mutex_);
            PlaceHanded(lock);
            return true;
        }
        placer_ = std::move(*placer);
    }
    changed_.notify_all();
    return true;
}

bool OutputBatch::Finish(BatchFailure& failure) {
    bool placed = Submit(failure) && WaitIdle(failure);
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

void OutputBatch::PlaceBatches() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return busy_ || stopping_; });
        if (!busy_) return;
        PlaceHanded(lock);
    }
}

void OutputBatch::PlaceHanded(std::unique_lock<std::mutex>& lock) {
    std::vector<Item> batch = std::move(handed_);
    handed_.clear();
    const bool go = !failed_;
    lock.unlock();
    if (go) Place(batch);
    // What was not placed vanishes with its descriptor (or its hidden name).
    batch.clear();
    lock.lock();
    busy_ = false;
    changed_.notify_all();
}

// Runs on the placing thread; the caller's thread looks at the shared state only under the lock
// and only while this thread is idle, except for the counters.
void OutputBatch::Place(std::vector<Item>& batch) {
    const TemporaryRecordHold oneRecordPerFolder;
    std::vector<FileSystem> fileSystems = std::move(unsynced_);
    unsynced_.clear();
    for (const Item& item : batch)
        AddFileSystem(*item.output, fileSystems);
    // The data first, so that no name is ever given to a file that is not whole on disk.
    FileError error;
    if (!Sync(fileSystems, faults::FileStep::kFlush, batch.front().output->path(), error)) {
        unsynced_ = std::move(fileSystems);  // the names given before, for Finish to try again
        std::lock_guard<std::mutex> lock(mutex_);
        Fail(batch.front().tag, error);
        return;
    }
    std::vector<FileSystem> named;
    for (Item& item : batch) {
        if (!item.output->CommitSynced(error)) {
            std::lock_guard<std::mutex> lock(mutex_);
            Fail(item.tag, error);
            break;
        }
        AddFileSystem(*item.output, named);
        std::lock_guard<std::mutex> lock(mutex_);
        ++placed_;
        lastPlacedTag_ = item.tag;
        lastPlacedPath_ = item.output->path();
    }
    unsynced_ = std::move(named);
}

void OutputBatch::AddFileSystem(const AtomicOutputFile& output, std::vector<FileSystem>& into) {
    const dev_t device = output.device();
    if (std::none_of(into.begin(), into.end(),
                     [&](const FileSystem& known) { return known.device == device; })) {
        into.push_back({device, output.folderHandle()});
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
    // Two batches are open at once, and each output holds its file, maybe the file it replaces,
    // and its folder (one for all outputs in the same folder, at worst one each).
    constexpr rlim_t kPerOutput = 2 * 3;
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
