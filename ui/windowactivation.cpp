#include "ui/windowactivation.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

// The popups of a closed dialog are gone within a few turns of the event loop; the hand-back
// is waited for a little longer than the window system's own wait for a focus-in.
constexpr int kCheckIntervalMs = 100;
constexpr int kChecks = 20;

void AgreeOnActiveWindow(QWidget* window) {
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setActiveWindow(window);
    QT_WARNING_POP
}

void SettleActivation(const QPointer<QWidget>& window, int checksLeft) {
    if (!window || !window->isVisible() || QApplication::activeWindow() != nullptr) return;
    const bool handedBack = QGuiApplication::focusWindow() == window->windowHandle();
    if (handedBack && QApplication::activePopupWidget() == nullptr) {
        AgreeOnActiveWindow(window);
        return;
    }
    if (checksLeft <= 0) return;
    QTimer::singleShot(kCheckIntervalMs, window,
                       [window, checksLeft] { SettleActivation(window, checksLeft - 1); });
}

}  // namespace

void ReturnActivationAfterDialog(QWidget* window) {
    if (window == nullptr) return;
    QPointer<QWidget> topLevel(window->window());
    topLevel->activateWindow();
    QTimer::singleShot(0, topLevel, [topLevel] { SettleActivation(topLevel, kChecks); });
}
