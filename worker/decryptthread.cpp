#include "worker/decryptthread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <QCoreApplication>

#include "log/writelog.h"
#include "package/decryptjob.h"

// Receives the worker's thread messages on the worker's thread: an event posted to the QThread
// object itself would be handled on the thread that created it.
class CDecryptThread::MessageReceiver : public QObject {
public:
    explicit MessageReceiver(CDecryptThread& owner) : owner_(owner) {}

    bool event(QEvent* event) override {
        MessageEvent* message = MessageEvent::Received(event);
        if (message == nullptr) return QObject::event(event);
        switch (message->message()) {
            case WM_DECRYPT_START:
                owner_.OnThreadMsg(message->wParam(), message->TakeRequest());
                break;
            case WM_QUIT:
                owner_.exit(0);
                break;
            default:
                break;
        }
        return true;
    }

private:
    CDecryptThread& owner_;
};

CDecryptThread::CDecryptThread() : m_receiver(std::make_unique<MessageReceiver>(*this)) {
    m_receiver->moveToThread(this);
}

// The owner only destroys a worker whose thread has ended (StopDecryptThread waits for it), so
// the receiver is no longer in use here; messages still queued for it are freed with it.
CDecryptThread::~CDecryptThread() = default;

bool CDecryptThread::PostThreadMessage(unsigned message, WPARAM wParam,
                                       std::unique_ptr<DecryptRequest> request) {
    if (!isRunning()) return false;
    PostMessageEvent(m_receiver.get(),
                     std::make_unique<MessageEvent>(message, wParam, std::move(request)));
    return true;
}

void CDecryptThread::run() {
    m_systemThreadId.store(::gettid());
    if (InitInstance()) exec();
    MarkHandOver(this);
}

// wait() returns once run() is over, but the system thread still tears down its thread-local
// state (the crypto library's among it) after that. Owners that go on to end the process must not
// race that teardown, so wait for the system thread itself to be gone.
void CDecryptThread::WaitForSystemThreadExit() const {
    pid_t thread = m_systemThreadId.load();
    if (thread == 0) return;
    for (int attempt = 0; attempt < 10000; ++attempt) {
        if (::syscall(SYS_tgkill, ::getpid(), thread, 0) != 0 && errno == ESRCH) return;
        ::usleep(100);
    }
}

void CDecryptThread::OnThreadMsg(WPARAM, std::unique_ptr<DecryptRequest> request) {
    if (!request) return;
    QUARN_LOG(LOG_INFO, "ThreadId = 0x%x", static_cast<unsigned>(::gettid()));

    quarn::package::JobHooks hooks;
    hooks.log = [](int level, std::string_view message) {
        QUARN_LOG(level, "%.*s", static_cast<int>(message.size()), message.data());
    };
    hooks.cancel = &m_cancel;
    request->nResult = quarn::package::RunDecryptJob(*request, hooks);

    NotifyHandle target = request->hWndNotify;
    PostMessage(target, WM_DECRYPT_DONE, 0, std::move(request));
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
        worker->PostThreadMessage(WM_DECRYPT_START, 0, std::move(request));
        return;
    }
    request->nResult = DECRYPT_ERR_NOMEM;
    NotifyHandle target = request->hWndNotify;
    PostMessage(target, WM_DECRYPT_DONE, 0, std::move(request));
}

void StopDecryptThread(std::unique_ptr<CDecryptThread>& slot, std::chrono::milliseconds timeout) {
    if (!slot) return;
    slot->PostThreadMessage(WM_QUIT, 0, nullptr);
    if (!slot->wait(QDeadlineTimer(timeout))) {
        // Never destroy a worker whose thread still runs: stop its job, then wait it out.
        slot->RequestCancel();
        slot->wait();
    }
    MarkTakeOver(slot.get());
    slot->WaitForSystemThreadExit();
    slot.reset();
}
