#pragma once

#include <sys/types.h>

#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>

#include "package/cancellablejob.h"
#include "worker/requestevent.h"

// A thread with its own event loop that runs one decryption job per request queued to it and
// posts each request back to its hWndNotify once done. Its owner creates, ends and destroys it;
// it never destroys itself and never frees a request.
class CDecryptThread : public QThread {
public:
    CDecryptThread();
    ~CDecryptThread() override;

    // Queues the request on the worker's loop, behind any already waiting. False (and the
    // request freed) when the worker's thread is not running.
    bool PostRequest(std::unique_ptr<DecryptRequest> request);
    // Queues the end of the worker's loop behind the requests already waiting. False when the
    // worker's thread is not running.
    bool PostQuit();

    // Asks a running job to stop at its next buffer; the job then leaves its output untouched.
    void RequestCancel() { m_job.Cancel(); }

    // Returns once the system thread behind a finished worker no longer exists, or at the
    // deadline.
    void WaitForSystemThreadExit(QDeadlineTimer deadline) const;

protected:
    void run() override;

private:
    class RequestReceiver;
    friend class RequestReceiver;

    void OnThreadMsg(std::unique_ptr<DecryptRequest> request);

    std::unique_ptr<RequestReceiver> m_receiver;  // lives on the worker's thread
    quarn::package::CancellableJob m_job;         // run on this thread, one request at a time
    std::atomic<pid_t> m_systemThreadId{0};
};

// The longest StopDecryptThread keeps its caller waiting.
inline constexpr std::chrono::milliseconds kStopDecryptThreadTimeout{10000};

// The owner's three operations on its current worker (at most one at a time).

// Creates a worker in the slot and starts its thread at once; a message posted as soon as this
// returns is queued and handled. stackSize 0 is the system's default. False when the thread
// could not be started: the worker then stays in the slot, not running.
bool CreateDecryptThread(std::unique_ptr<CDecryptThread>& slot, unsigned stackSize = 0);

// Hands the request to the worker. When that cannot be done, the request comes straight back to
// its hWndNotify with Outcome::OutOfMemory, so the owner never waits for an answer that won't come.
void PostDecryptRequest(CDecryptThread* worker, std::unique_ptr<DecryptRequest> request);

// Ends the worker after the requests already queued (and the running job) and empties the slot,
// returning within `timeout` whatever the job does. A worker that ended is destroyed. One whose
// job still runs then is asked to stop (so it commits no output) and set aside: its thread ends
// on its own, its answer still comes back to its hWndNotify, and it is destroyed by a later call
// once its thread has ended. Nothing happens for an empty slot.
void StopDecryptThread(std::unique_ptr<CDecryptThread>& slot,
                       std::chrono::milliseconds timeout = kStopDecryptThreadTimeout);

// Tells the worker's job to stop at its next buffer (it then commits nothing) and empties the slot
// at once, without waiting: the worker is set aside like one that outlived StopDecryptThread,
// its answer (Outcome::Cancelled, or the result of a job that had already finished) still comes
// back to its hWndNotify. Nothing happens for an empty slot.
void CancelDecryptThread(std::unique_ptr<CDecryptThread>& slot);

// Waits at most `timeout` for the workers set aside by StopDecryptThread and destroys those that
// ended. True when none is left. A process that ends while one is left must end without running
// its static destructors (_exit), since that worker's thread may still use them.
bool ReapAbandonedDecryptThreads(std::chrono::milliseconds timeout);
