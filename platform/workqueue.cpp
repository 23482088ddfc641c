/*
 * Hands numbered items to worker threads in order and lets a consumer wait for their results in
 * that order. An item passes from the initial count or Add through Next and Finish to WaitFor and
 * Release. One mutex guards the counters, flags and worker list, and producer, workers and
 * consumer share one condition variable, which is why they are woken with notify_all and each
 * checks its own condition again.
 */
#include "platform/workqueue.h"

#include <sched.h>

#include <algorithm>

#include "platform/startthread.h"

namespace quarn::platform {

// An ahead of 0 is raised to 1: otherwise no item would pass the room test in Next, and workers
// would wait until a stop.
WorkQueue::WorkQueue(std::size_t count, std::size_t ahead)
    : count_(count), ahead_(std::max<std::size_t>(ahead, 1)), stopAt_(count), finished_(count) {}

WorkQueue::WorkQueue(OpenEnded, std::size_t ahead)
    : count_(0), closed_(false), ahead_(std::max<std::size_t>(ahead, 1)), stopAt_(kNoLimit) {}

WorkQueue::Worker::Worker(WorkQueue& queue) : queue_(queue) {
    std::lock_guard lock(queue_.mutex_);
    queue_.workers_.push_back(this);
}

WorkQueue::Worker::~Worker() {
    {
        std::lock_guard lock(queue_.mutex_);
        // An item still held when its worker goes away counts as finished, so a consumer waiting
        // for it is not left hanging.
        queue_.Finish(*this);
        std::erase(queue_.workers_, this);
    }
    queue_.changed_.notify_all();
}

std::optional<std::size_t> WorkQueue::Worker::Next() {
    std::unique_lock lock(queue_.mutex_);
    queue_.Finish(*this);
    queue_.changed_.notify_all();
    // The consumer may be far behind: items are handed out only within `ahead` of it.
    // An item not yet added is waited for, until the queue is closed.
    queue_.changed_.wait(lock, [this] {
        const WorkQueue& q = queue_;
        // With ahead_ 2 and released_ 3, items 3 and 4 may go out; item 5 waits until Release(3)
        // makes released_ 4.
        return q.Over(q.next_) || (q.next_ < q.count_ && q.next_ - q.released_ < q.ahead_);
    });
    if (queue_.Over(queue_.next_)) return std::nullopt;
    current_ = queue_.next_++;
    stop_.store(false, std::memory_order_relaxed);
    return current_;
}

void WorkQueue::Worker::Done() {
    {
        std::lock_guard lock(queue_.mutex_);
        queue_.Finish(*this);
    }
    queue_.changed_.notify_all();
}

void WorkQueue::Worker::Failed() {
    if (current_) queue_.StopAfter(*current_);
}

void WorkQueue::Finish(Worker& worker) {
    if (!worker.current_) return;
    finished_[*worker.current_] = true;
    worker.current_.reset();
}

bool WorkQueue::WaitForRoom() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !Wanted(count_) || count_ - released_ < ahead_; });
    return Wanted(count_);
}

std::size_t WorkQueue::Add() {
    std::size_t item = 0;
    {
        std::lock_guard lock(mutex_);
        item = count_++;
        finished_.push_back(false);
    }
    changed_.notify_all();
    return item;
}

void WorkQueue::Close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool WorkQueue::WaitFor(std::size_t item) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return Over(item) || (item < count_ && finished_[item]); });
    // An item that was finished but lies past the stop still gives false.
    return !Over(item) && finished_[item];
}

void WorkQueue::Release(std::size_t item) {
    {
        std::lock_guard lock(mutex_);
        released_ = std::max(released_, item + 1);
    }
    changed_.notify_all();
}

void WorkQueue::StopAfter(std::size_t item) {
    // kNoLimit + 1 would wrap to 0 and stop everything.
    if (item == kNoLimit) return;
    {
        std::lock_guard lock(mutex_);
        // The stop only moves down: after StopAfter(5) stopAt_ is 6, so StopAfter(7) returns here,
        // while StopAfter(2) makes it 3.
        if (item + 1 >= stopAt_) return;
        stopAt_ = item + 1;
        for (Worker* worker : workers_) {
            if (worker->current_ && !Wanted(*worker->current_)) {
                worker->stop_.store(true, std::memory_order_relaxed);
            }
        }
    }
    changed_.notify_all();
}

void WorkQueue::StopAll() {
    {
        std::lock_guard lock(mutex_);
        stopAt_ = 0;
        for (Worker* worker : workers_) {
            if (worker->current_) worker->stop_.store(true, std::memory_order_relaxed);
        }
    }
    changed_.notify_all();
}

WorkerThreads::WorkerThreads(std::size_t count, const std::function<void(std::size_t)>& body)
    : body_(body) {
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::optional<std::thread> thread = StartThread([this, i] { body_(i); });
        if (!thread) break;
        threads_.push_back(std::move(*thread));
    }
}

void WorkerThreads::Join() {
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

std::size_t UsableCores(std::size_t cap) {
    std::size_t cores = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
    if (cores == 0) cores = std::thread::hardware_concurrency();
    // hardware_concurrency may give 0 as well; the lower bound turns that into 1, and a cap of 0
    // also counts as 1.
    return std::clamp<std::size_t>(cores, 1, std::max<std::size_t>(cap, 1));
}

}  // namespace quarn::platform
