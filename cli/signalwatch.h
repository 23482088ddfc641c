#pragma once

#include <signal.h>

#include <initializer_list>
#include <string>

#include "platform/fileio.h"

namespace quarn::cli {

// Receives signals through a descriptor instead of a handler: the signals are blocked in the
// calling thread (and in every thread it starts later) and read from a signalfd, so the
// program reacts to them at a point of its own choosing, with no async-signal-safety limits.
// Create it before any thread is started, or those threads would still take the signals.
class SignalWatch {
public:
    explicit SignalWatch(std::initializer_list<int> numbers);
    // Drops the signals still pending, then gives the thread back its former mask.
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // Readable while a signal is pending; -1 when the watch could not be set up.
    int fd() const { return fd_.get(); }
    // The next pending signal, or 0 when none is.
    int Take();

private:
    sigset_t previous_{};
    platform::UniqueFd fd_;
};

// What waiting for input gave: data to read on the descriptor (or its end: a pipe whose writers
// are gone), or a signal that arrived; neither when the time given ran out.
struct WaitResult {
    bool readable = false;
    int signal = 0;
};

// Waits until fd has input or one of the watches (either may be null) has a signal, or, with a
// timeout (milliseconds), until that has passed.
WaitResult WaitForInput(int fd, SignalWatch* first, SignalWatch* second = nullptr,
                        int timeoutMilliseconds = -1);

// The name a shell would give a signal ("SIGINT").
std::string SignalName(int signal);

}  // namespace quarn::cli
