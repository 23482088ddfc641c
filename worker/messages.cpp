/*
 * Carries a message, and the DecryptRequest it owns, to a receiver through Qt's event queue.
 * PostMessage turns the weak handle into a live target, which posts unless it was detached;
 * MessageEvent::Received recognises the event on arrival. A message that cannot be posted is freed
 * together with its request.
 */
#include "worker/messages.h"

#include <QCoreApplication>

MessageEvent::MessageEvent(unsigned message, WPARAM wParam, std::unique_ptr<DecryptRequest> request)
    : QEvent(Type()), message_(message), wParam_(wParam), request_(std::move(request)) {}

MessageEvent::~MessageEvent() = default;

QEvent::Type MessageEvent::Type() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

MessageEvent* MessageEvent::Received(QEvent* event) {
    MarkTakeOver(event);  // before the first read of the event
    if (event->type() != Type()) return nullptr;
    return static_cast<MessageEvent*>(event);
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

void PostMessageEvent(QObject* receiver, std::unique_ptr<MessageEvent> message) {
    // Must come before the post: once queued, the event may be handled and deleted on another
    // thread at any moment.
    MarkHandOver(message.get());
    QCoreApplication::postEvent(receiver, message.release());
}

bool NotifyTarget::Post(std::unique_ptr<MessageEvent> message) {
    // Held through the post, so once Detach has returned no post can still be using the receiver.
    std::lock_guard lock(mutex_);
    if (receiver_ == nullptr) return false;
    PostMessageEvent(receiver_, std::move(message));
    return true;
}

void NotifyTarget::Detach() {
    std::lock_guard lock(mutex_);
    receiver_ = nullptr;
}

bool PostMessage(const NotifyHandle& target, unsigned message, WPARAM wParam,
                 std::unique_ptr<DecryptRequest> request) {
    std::shared_ptr<NotifyTarget> live = target.lock();
    if (!live) return false;
    return live->Post(std::make_unique<MessageEvent>(message, wParam, std::move(request)));
}
