/*
 * Turns blocked signals into descriptor input, so that one poll can wait for data and signals
 * together. A SignalWatch blocks its signals and reads them from a signalfd; WaitForInput polls
 * that beside the data descriptor and calls Take for the number. The data itself is left for the
 * caller to read.
 */
#include "cli/signalwatch.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quarn::cli {

SignalWatch::SignalWatch(std::initializer_list<int> numbers) {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : numbers)
        sigaddset(&set, signal);
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
    fd_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
}

SignalWatch::~SignalWatch() {
    // What is still pending must be read before the mask is restored, or unblocking would deliver
    // it and could end the process.
    while (Take() != 0) {
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int SignalWatch::Take() {
    if (!fd_) return 0;
    signalfd_siginfo info{};
    for (;;) {
        ssize_t got = ::read(fd_.get(), &info, sizeof info);
        if (got == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
        if (got < 0 && errno == EINTR) continue;
        return 0;
    }
}

WaitResult WaitForInput(int fd, SignalWatch* first, SignalWatch* second, int timeoutMilliseconds) {
    SignalWatch* watches[] = {first, second};
    for (;;) {
        // poll skips negative descriptors, so a null watch needs no special case.
        pollfd fds[3] = {{fd, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        for (int i = 0; i < 2; ++i) {
            if (watches[i] != nullptr) fds[i + 1].fd = watches[i]->fd();
        }
        const int ready = ::poll(fds, 3, timeoutMilliseconds);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return {true, 0};  // let the read report what is wrong
        }
        if (ready == 0) return {false, 0};
        // Signals go before input: with both ready, the data stays unread.
        for (int i = 0; i < 2; ++i) {
            if (fds[i + 1].revents != 0) {
                if (int signal = watches[i]->Take(); signal != 0) return {false, signal};
            }
        }
        if (fds[0].revents != 0) return {true, 0};
    }
}

std::string SignalName(int signal) {
    const char* abbreviation = ::sigabbrev_np(signal);
    return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                   : "signal " + std::to_string(signal);
}

}  // namespace quarn::cli
