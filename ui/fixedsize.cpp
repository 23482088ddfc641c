#include "ui/fixedsize.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace {

class CFixedSize : public QObject {
public:
    CFixedSize(QWidget& window, QSize size) : QObject(&window), m_window(window), m_size(size) {
        m_window.setFixedSize(m_size);
        m_window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_window && event->type() == QEvent::Show) FollowWindowStates();
        // The window system tells the window each state it has put it in, whether or not the
        // window's own record had it already.
        if (watched == m_handle && event->type() == QEvent::WindowStateChange)
            OnWindowSystemState(m_handle->windowStates());
        return false;
    }

private:
    void FollowWindowStates() {
        QWindow* handle = m_window.windowHandle();
        if (handle == nullptr || handle == m_handle) return;
        m_handle = handle;
        handle->installEventFilter(this);
        // The window's record changes as soon as anyone asks for a state (the title bar's button
        // asks the window itself), before the request reaches the compositor: the one moment
        // the limits can go before the compositor's answer is measured against them.
        connect(handle, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
            if (state == Qt::WindowMaximized) TakeAnySize();
        });
    }

    void OnWindowSystemState(Qt::WindowStates states) {
        const bool wasMaximized = m_maximized;
        m_maximized = states.testFlag(Qt::WindowMaximized);
        if (m_maximized) {
            TakeAnySize();
            // Asked once: a compositor that keeps the window maximised is obeyed, not argued with.
            if (wasMaximized) return;
            // Asked while the compositor's state is still being applied, the request would be
            // measured against the state before it, and lost: it waits for the event loop.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    const Qt::WindowStates now = m_window.windowState();
                    if (now & Qt::WindowMaximized)
                        m_window.setWindowState(now & ~Qt::WindowMaximized);
                },
                Qt::QueuedConnection);
        } else if (!(states & (Qt::WindowMinimized | Qt::WindowFullScreen))) {
            // Only once the compositor has restored the window: before, the fixed size would be
            // measured against the maximised state it still applies.
            m_window.setFixedSize(m_size);
        }
    }

    void TakeAnySize() {
        m_window.setMinimumSize(0, 0);
        m_window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }

    QWidget& m_window;
    const QSize m_size;
    QPointer<QWindow> m_handle;
    bool m_maximized = false;
};

}  // namespace

void KeepFixedSize(QWidget& window, QSize size) {
    new CFixedSize(window, size);
}
