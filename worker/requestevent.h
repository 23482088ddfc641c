#pragma once

#include <QEvent>
#include <QObject>

#include <memory>
#include <mutex>

#include "worker/decryptrequest.h"

// A request travelling as a queued event: to the worker's thread to be run, and back to its
// owner with its result. The event owns the request until a handler takes it, so an event that
// is never delivered (its receiver is gone) frees the request with itself.
class DecryptRequestEvent : public QEvent {
public:
    DecryptRequestEvent(QEvent::Type type, std::unique_ptr<DecryptRequest> request);
    ~DecryptRequestEvent() override;

    // The worker is to run the request's job.
    static QEvent::Type Start();
    // The job ended; the request carries its result.
    static QEvent::Type Done();

    // The request event an event is, or nullptr for any other event. Receivers pass every event
    // through this before reading it, so the hand-over from the posting thread is visible to
    // thread checkers.
    static DecryptRequestEvent* Received(QEvent* event);

    const DecryptRequest* request() const { return request_.get(); }
    std::unique_ptr<DecryptRequest> TakeRequest() { return std::move(request_); }

private:
    std::unique_ptr<DecryptRequest> request_;
};

// A receiver of request events that other threads may post to while it lives. Whoever receives
// answers (the dialog, a test) owns one through NotifyRegistration.
class NotifyTarget {
public:
    explicit NotifyTarget(QObject* receiver) : receiver_(receiver) {}

    // Queues the event for the receiver's thread. False, and the event is dropped, when the
    // receiver is gone.
    bool Post(std::unique_ptr<DecryptRequestEvent> event);
    void Detach();

private:
    std::mutex mutex_;  // a post never races the receiver's destruction
    QObject* receiver_;
};

// Registers a receiver of request events for as long as it lives; declare it as a member of the
// receiving object so it detaches before the object is gone.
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

// Queues an event for a receiver living on any thread; the receiver reads it only after
// DecryptRequestEvent::Received.
void PostEvent(QObject* receiver, std::unique_ptr<QEvent> event);

// Qt passes events and ends threads under locks of its own that thread checkers cannot see;
// these mark the same hand-overs for them and cost nothing in a normal build.
void MarkHandOver(const void* token);
void MarkTakeOver(const void* token);

// Hands a finished request back to its owner; false when the owner is gone (the request is
// freed).
bool PostDecryptDone(const NotifyHandle& target, std::unique_ptr<DecryptRequest> request);
