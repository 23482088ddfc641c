#include "app/signalclose.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t g_writeEnd = -1;

// Only what is safe in a signal handler: hand the number to the event loop through the pipe.
void OnSignalReceived(int signal) {
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    if (g_writeEnd >= 0) (void)!::write(g_writeEnd, &number, 1);
    errno = savedErrno;
}

void SetHandler(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

CCloseOnSignals::CCloseOnSignals() {
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_writeEnd = m_pipe[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &CCloseOnSignals::OnSignal);
    for (int signal : kSignals)
        SetHandler(signal, OnSignalReceived);
}

CCloseOnSignals::~CCloseOnSignals() {
    for (int signal : kSignals)
        SetHandler(signal, SIG_DFL);
    g_writeEnd = -1;
    m_notifier.reset();
    for (int fd : m_pipe) {
        if (fd >= 0) ::close(fd);
    }
}

void CCloseOnSignals::OnSignal() {
    unsigned char number = 0;
    while (::read(m_pipe[0], &number, 1) == 1) {
        if (m_signal == 0) m_signal = number;
    }
    CloseModalWindows();
}

void CloseModalWindows() {
    // Hiding a window takes it off the stack of modal windows, so the next one comes up.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        if (QApplication::activeModalWidget() == modal) break;  // it refused to close
    }
}
