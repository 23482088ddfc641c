#include "worker/decryptthread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <QCoreApplication>

#include "archive/zipverifier.h"
#include "log/writelog.h"
#include "package/decryptjob.h"

// Receives the worker's queued requests on the worker's thread: an event posted to the QThread
// object itself would be handled on the thread that created it.
class CDecryptThread::RequestReceiver : public QObject {
public:
    explicit RequestReceiver(CDecryptThread& owner) : owner_(owner) {}

    bool event(QEvent* event) override {
        DecryptRequestEvent* request = DecryptRequestEvent::Received(event);
        if (event->type() == QEvent::Quit) {
            owner_.exit(0);
            return true;
        }
        if (request == nullptr) return QObject::event(event);
        if (request->type() == DecryptRequestEvent::Start())
            owner_.OnThreadMsg(request->TakeRequest());
        return true;
    }

private:
    CDecryptThread& owner_;
};

CDecryptThread::CDecryptThread() : m_receiver(std::make_unique<RequestReceiver>(*this)) {
    m_receiver->moveToThread(this);
}

// The owner only destroys a worker whose thread has ended (StopDecryptThread waits for it), so
// the receiver is no longer in use here; requests still queued for it are freed with it.
CDecryptThread::~CDecryptThread() = default;

bool CDecryptThread::PostRequest(std::unique_ptr<DecryptRequest> request) {
    if (!isRunning()) return false;
    PostEvent(m_receiver.get(), std::make_unique<DecryptRequestEvent>(DecryptRequestEvent::Start(),
                                                                      std::move(request)));
    return true;
}

bool CDecryptThread::PostQuit() {
    if (!isRunning()) return false;
    // Queued on the receiver, so it comes after the requests already waiting; the loop then ends
    // on the worker's own thread.
    PostEvent(m_receiver.get(), std::make_unique<QEvent>(QEvent::Quit));
    return true;
}

void CDecryptThread::run() {
    m_systemThreadId.store(::gettid());
    exec();
    MarkHandOver(this);
}

// wait() returns once run() is over, but the system thread still tears down its thread-local
// state (the crypto library's among it) after that. Owners that go on to end the process must not
// race that teardown, so wait for the system thread itself to be gone.
void CDecryptThread::WaitForSystemThreadExit(QDeadlineTimer deadline) const {
    pid_t thread = m_systemThreadId.load();
    if (thread == 0) return;
    do {
        if (::syscall(SYS_tgkill, ::getpid(), thread, 0) != 0 && errno == ESRCH) return;
        ::usleep(100);
    } while (!deadline.hasExpired());
}

void CDecryptThread::OnThreadMsg(std::unique_ptr<DecryptRequest> request) {
    if (!request) return;
    QUARN_LOG(Info, "ThreadId = 0x%x", static_cast<unsigned>(::gettid()));

    quarn::package::JobHooks hooks;
    hooks.log = [](quarn::log::Level level, std::string_view message) {
        QUARN_LOG_AT(level, "%.*s", static_cast<int>(message.size()), message.data());
    };
    // The archive is judged before it is put in place: a damaged one is never delivered.
    quarn::archive::ZipVerifier verifier;
    hooks.verifier = &verifier;
    quarn::package::JobDescription job;
    job.packagePath = request->strPackagePath;
    job.outputPath = request->strOutputPath;
    job.password = request->strPassword.view();
    job.allowReplace = request->bAllowReplace;
    // This thread is the job's own: the job runs here, and its result goes back with the request.
    m_job.Run(
        [&job, &hooks](const std::atomic<bool>& cancel) {
            hooks.cancel = &cancel;
            return quarn::package::RunDecryptJob(job, hooks);
        },
        [&request, &verifier](quarn::Result result) {
            request->nResult = result.outcome;
            request->failure = std::move(result.failure);
            request->verdict = verifier.verdict();
            NotifyHandle target = request->hWndNotify;
            PostDecryptDone(target, std::move(request));
        });
}

bool CreateDecryptThread(std::unique_ptr<CDecryptThread>& slot, unsigned stackSize) {
    slot = std::make_unique<CDecryptThread>();
    slot->setStackSize(stackSize);
    slot->start();
    return slot->isRunning();
}

void PostDecryptRequest(CDecryptThread* worker, std::unique_ptr<DecryptRequest> request) {
    if (!request) return;
    if (worker != nullptr && worker->isRunning()) {
        worker->PostRequest(std::move(request));
        return;
    }
    request->nResult = quarn::Outcome::OutOfMemory;
    NotifyHandle target = request->hWndNotify;
    PostDecryptDone(target, std::move(request));
}

namespace {

// Workers whose job outlived the owner's wait. A QThread must not be destroyed while its thread
// runs, and not even at process exit, so the list itself is never destroyed.
std::vector<std::unique_ptr<CDecryptThread>>& AbandonedWorkers() {
    static auto* workers = new std::vector<std::unique_ptr<CDecryptThread>>();
    return *workers;
}

// Destroys a worker whose thread has ended, once the system thread is gone too (or the deadline
// passed: the rest of its teardown touches nothing of ours).
void DestroyEndedWorker(std::unique_ptr<CDecryptThread>& worker, QDeadlineTimer deadline) {
    MarkTakeOver(worker.get());
    worker->WaitForSystemThreadExit(deadline);
    worker.reset();
}

// Stops the worker's job and keeps the worker until its thread has ended.
void SetAside(std::unique_ptr<CDecryptThread>& slot) {
    slot->RequestCancel();
    AbandonedWorkers().push_back(std::move(slot));
}

}  // namespace

void StopDecryptThread(std::unique_ptr<CDecryptThread>& slot, std::chrono::milliseconds timeout) {
    ReapAbandonedDecryptThreads(std::chrono::milliseconds(0));
    if (!slot) return;
    const QDeadlineTimer deadline(timeout);
    slot->PostQuit();
    if (slot->wait(deadline)) {
        DestroyEndedWorker(slot, deadline);
        return;
    }
    // The job is still running, perhaps stuck in a system call that may never return. Waiting on
    // would freeze the caller; instead the job is told to stop (it then commits nothing) and the
    // worker is set aside until its thread ends. Its answer still comes back, to be freed.
    QUARN_LOG(Info,
              "The job did not end within %lld ms; it is told to stop and left to end "
              "on its own.",
              static_cast<long long>(timeout.count()));
    SetAside(slot);
}

void CancelDecryptThread(std::unique_ptr<CDecryptThread>& slot) {
    ReapAbandonedDecryptThreads(std::chrono::milliseconds(0));
    if (!slot) return;
    slot->PostQuit();
    SetAside(slot);
}

bool ReapAbandonedDecryptThreads(std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    auto& workers = AbandonedWorkers();
    for (auto& worker : workers) {
        if (worker->wait(deadline)) DestroyEndedWorker(worker, deadline);
    }
    std::erase(workers, nullptr);
    return workers.empty();
}
