#pragma once

#include <QEvent>
#include <QObject>

#include <cstdint>
#include <memory>
#include <mutex>

#include "worker/decryptrequest.h"

using WPARAM = std::uintptr_t;

inline constexpr unsigned WM_QUIT = 0x0012;
inline constexpr unsigned WM_USER = 0x0400;
inline constexpr unsigned WM_DECRYPT_START = WM_USER + 1;
inline constexpr unsigned WM_DECRYPT_DONE = WM_USER + 2;

// A posted message. It owns the request it carries until a handler takes it, so a message that
// is never handled (its receiver is gone) frees the request with itself.
class MessageEvent : public QEvent {
public:
    MessageEvent(unsigned message, WPARAM wParam, std::unique_ptr<DecryptRequest> request);
    ~MessageEvent() override;

    static QEvent::Type Type();
    // The message an event carries, or nullptr for any other event. Receivers take messages
    // through this, so the hand-over from the posting thread is visible to thread checkers.
    static MessageEvent* Received(QEvent* event);

    unsigned message() const { return message_; }
    WPARAM wParam() const { return wParam_; }
    const DecryptRequest* request() const { return request_.get(); }
    std::unique_ptr<DecryptRequest> TakeRequest() { return std::move(request_); }

private:
    unsigned message_;
    WPARAM wParam_;
    std::unique_ptr<DecryptRequest> request_;
};

// A receiver of posted window messages that other threads may post to while it lives. Whoever
// receives answers (the dialog, a test) owns one through NotifyRegistration.
class NotifyTarget {
public:
    explicit NotifyTarget(QObject* receiver) : receiver_(receiver) {}

    // Hands the message to the receiver's thread. False, and the message is dropped, when the
    // receiver is gone.
    bool Post(std::unique_ptr<MessageEvent> message);
    void Detach();

private:
    std::mutex mutex_;  // a post never races the receiver's destruction
    QObject* receiver_;
};

// Registers a receiver for posted messages for as long as it lives; declare it as a member of
// the receiving object so it detaches before the object is gone.
class NotifyRegistration {
public:
    explicit NotifyRegistration(QObject* receiver)
        : target_(std::make_shared<NotifyTarget>(receiver)) {}
    ~NotifyRegistration() { target_->Detach(); }
    NotifyRegistration(const NotifyRegistration&) = delete;
    NotifyRegistration& operator=(const NotifyRegistration&) = delete;

    NotifyHandle handle() const { return target_; }

private:
    std::shared_ptr<NotifyTarget> target_;
};

// Hands a message to a receiver living on any thread; the receiver takes it with
// MessageEvent::Received.
void PostMessageEvent(QObject* receiver, std::unique_ptr<MessageEvent> message);

// Qt passes events and ends threads under locks of its own that thread checkers cannot see;
// these mark the same hand-overs for them and cost nothing in a normal build.
void MarkHandOver(const void* token);
void MarkTakeOver(const void* token);

// Posts a window message to a target; false when the target is gone (the request is freed).
bool PostMessage(const NotifyHandle& target, unsigned message, WPARAM wParam,
                 std::unique_ptr<DecryptRequest> request);
