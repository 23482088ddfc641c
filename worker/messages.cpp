#include "worker/messages.h"

#include <QCoreApplication>

MessageEvent::MessageEvent(unsigned message, WPARAM wParam, std::unique_ptr<DecryptRequest> request)
    : QEvent(Type()), message_(message), wParam_(wParam), request_(std::move(request)) {}

MessageEvent::~MessageEvent() = default;

QEvent::Type MessageEvent::Type() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool NotifyTarget::Post(std::unique_ptr<MessageEvent> message) {
    std::lock_guard lock(mutex_);
    if (receiver_ == nullptr) return false;
    QCoreApplication::postEvent(receiver_, message.release());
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
