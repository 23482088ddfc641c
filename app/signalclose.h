#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP into a normal close of the open windows, so that a running
// job ends as it does when the person closes the dialog: completed, or stopped with nothing
// written. Only one may exist at a time.
class CCloseOnSignals : public QObject {
public:
    CCloseOnSignals();
    ~CCloseOnSignals() override;
    CCloseOnSignals(const CCloseOnSignals&) = delete;
    CCloseOnSignals& operator=(const CCloseOnSignals&) = delete;

    // The first signal that arrived, or 0.
    int ReceivedSignal() const { return m_signal; }

private:
    void OnSignal();

    int m_pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_signal = 0;
};

// Closes the modal windows from the top down: a message box or file dialog over the dialog
// first, then the dialog itself, each by its cancel path.
void CloseModalWindows();
