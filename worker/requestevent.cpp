/*
 * Carries decrypt requests between threads as Qt events and returns finished ones to their owner.
 * PostDecryptDone locks the handle, wraps the request in an event and sends it through
 * NotifyTarget::Post to Qt's queue. On the receiving side, Received makes the take-over mark that
 * pairs with the hand-over mark made before posting.
 */
#include "worker/requestevent.h"

#include <QCoreApplication>

namespace {

QEvent::Type RegisteredType() {
    return static_cast<QEvent::Type>(QEvent::registerEventType());
}

}  // namespace

DecryptRequestEvent::DecryptRequestEvent(QEvent::Type type, std::unique_ptr<DecryptRequest> request)
    : QEvent(type), request_(std::move(request)) {}

DecryptRequestEvent::~DecryptRequestEvent() = default;

QEvent::Type DecryptRequestEvent::Start() {
    // Registered once, on the first call; a fresh id per call would never match in Received.
    static const QEvent::Type type = RegisteredType();
    return type;
}

QEvent::Type DecryptRequestEvent::Done() {
    static const QEvent::Type type = RegisteredType();
    return type;
}

DecryptRequestEvent* DecryptRequestEvent::Received(QEvent* event) {
    MarkTakeOver(event);  // before the first read of the event
    if (event->type() != Start() && event->type() != Done()) return nullptr;
    return static_cast<DecryptRequestEvent*>(event);
}

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
void MarkHandOver(const void* token) {
    __tsan_release(const_cast<void*>(token));
}
void MarkTakeOver(const void* token) {
    __tsan_acquire(const_cast<void*>(token));
}
#else
void MarkHandOver(const void*) {}
void MarkTakeOver(const void*) {}
#endif

void PostEvent(QObject* receiver, std::unique_ptr<QEvent> event) {
    // Must precede postEvent: once queued, the event may be handled and deleted by the receiver's
    // thread.
    MarkHandOver(event.get());
    QCoreApplication::postEvent(receiver, event.release());
}

bool NotifyTarget::Post(std::unique_ptr<DecryptRequestEvent> event) {
    std::lock_guard lock(mutex_);
    if (receiver_ == nullptr) return false;
    // Posting under the lock makes a concurrent Detach wait until the event is queued.
    PostEvent(receiver_, std::move(event));
    return true;
}

void NotifyTarget::Detach() {
    std::lock_guard lock(mutex_);
    receiver_ = nullptr;
}

bool PostDecryptDone(const NotifyHandle& target, std::unique_ptr<DecryptRequest> request) {
    // Keeps the target alive through the post; if the receiver has detached by then, Post returns
    // false.
    std::shared_ptr<NotifyTarget> live = target.lock();
    if (!live) return false;
    return live->Post(
        std::make_unique<DecryptRequestEvent>(DecryptRequestEvent::Done(), std::move(request)));
}
