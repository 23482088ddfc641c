#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quarn::platform {

// Work of one kind cut into items 0..count-1 whose order matters (an archive's entries, or runs
// of them), shared by several threads. Items are handed out in order, each to one worker, and
// one stop rule holds for everything: once an item fails (or whoever takes the results in order
// can use none after it), no item after it is started, those in progress are told to stop, and
// every item before it is still finished, so that the first fault in the items' order is the
// one found, as if one thread had gone through them all.
//
// With a consumer taking the results in order, at most `ahead` items are handed out past the
// first it has not yet released: what is held in flight stays the same whatever the count.
//
// The items may also come over time (an open-ended queue): a producer adds each in turn, at most
// `ahead` past the first the consumer has not released, and closes the queue after the last;
// workers and the consumer wait for the items meanwhile.
class WorkQueue {
public:
    static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
    struct OpenEnded {};

    explicit WorkQueue(std::size_t count, std::size_t ahead = kNoLimit);
    WorkQueue(OpenEnded, std::size_t ahead);
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // One thread's hold on the queue: the item it works on, and whether that is still wanted.
    class Worker {
    public:
        explicit Worker(WorkQueue& queue);
        ~Worker();
        Worker(const Worker&) = delete;
        Worker& operator=(const Worker&) = delete;

        // The next item to do, once the one before is finished; nothing when none is left or
        // the rest is no longer wanted. Waits while the consumer is `ahead` items behind.
        std::optional<std::size_t> Next();
        // The current item is finished, before the next is asked for.
        void Done();
        // The current item failed: no item after it is wanted. Its result stands.
        void Failed();
        // Set once the current item is no longer wanted: it may stop between any two steps,
        // and what it made is never looked at.
        const std::atomic<bool>& stop() const { return stop_; }

    private:
        friend class WorkQueue;
        WorkQueue& queue_;
        std::optional<std::size_t> current_;
        std::atomic<bool> stop_{false};
    };

    // The producer's side of an open-ended queue. Waits until one more item may be added: true
    // then, false when no item more is wanted (the stop rule).
    [[nodiscard]] bool WaitForRoom();
    // Adds the next item, to be handed out once it is its turn; its number.
    std::size_t Add();
    // No item comes after those added.
    void Close();

    // The consumer's side. Waits until `item` is finished: true when it was and its result may
    // be read, false when it never will be (it comes after the stop, or after the last item of
    // a closed queue).
    [[nodiscard]] bool WaitFor(std::size_t item);
    // The consumer is done with every item up to and including `item`: workers may go on.
    void Release(std::size_t item);
    // Nothing after `item` is wanted (the stop rule); StopAfter(kNoLimit) changes nothing, and
    // StopAll() wants nothing more at all.
    void StopAfter(std::size_t item);
    void StopAll();

private:
    void Finish(Worker& worker);  // with the lock held
    bool Wanted(std::size_t item) const { return item < stopAt_; }
    // Whether no item from `item` on is ever to be handed out or finished.
    bool Over(std::size_t item) const { return !Wanted(item) || (closed_ && item >= count_); }

    std::size_t count_;   // items added (all of them once closed)
    bool closed_ = true;  // an open-ended queue until Close
    const std::size_t ahead_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;      // the next item to hand out
    std::size_t released_ = 0;  // items the consumer is done with
    std::size_t stopAt_;        // the first item not wanted
    std::vector<bool> finished_;
    std::vector<Worker*> workers_;
};

// Up to `count` threads running body(i) for i in 0..count-1, joined when this ends. Fewer start
// when the system has no more threads to give; the work must then get done by those that did.
class WorkerThreads {
public:
    WorkerThreads(std::size_t count, const std::function<void(std::size_t)>& body);
    ~WorkerThreads() { Join(); }
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    std::size_t started() const { return threads_.size(); }
    void Join();

private:
    std::function<void(std::size_t)> body_;
    std::vector<std::thread> threads_;
};

// The cores this process may run on (its affinity mask), at most `cap`: the number of workers
// that pays when nothing else is said.
std::size_t UsableCores(std::size_t cap);

}  // namespace quarn::platform
