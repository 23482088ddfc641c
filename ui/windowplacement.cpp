#include "ui/windowplacement.h"

#include <QApplication>
#include <QCursor>
#include <QMargins>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

// One axis of FramePositionOnScreen: centred, then pushed back inside, the start side last.
int CentredWithin(int start, int available, int extent) {
    const int centred = start + (available - extent) / 2;
    return std::max(start, std::min(centred, start + available - extent));
}

// The frame other windows of the program got from the window manager; before any has one, a
// title bar as tall as the style draws its own and a thin border.
QMargins EstimatedFrameMargins(const QWidget& window) {
    for (const QWindow* other : QGuiApplication::topLevelWindows()) {
        if (other->isVisible() && !other->frameMargins().isNull()) return other->frameMargins();
    }
    const int titleBar = window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
    return QMargins(1, titleBar + 1, 1, 1);
}

QScreen* ScreenWithPointer() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}

}  // namespace

QPoint FramePositionOnScreen(const QRect& available, const QSize& frame) {
    return QPoint(CentredWithin(available.x(), available.width(), frame.width()),
                  CentredWithin(available.y(), available.height(), frame.height()));
}

void PlaceOnScreenWithPointer(QWidget& window) {
    const QScreen* screen = ScreenWithPointer();
    if (screen == nullptr) return;
    const QMargins frame = EstimatedFrameMargins(window);
    // Before the window exists in the window system, a position is the frame's.
    window.move(FramePositionOnScreen(screen->availableGeometry(), window.size().grownBy(frame)));
}

bool KeepFrameOnScreen(QWidget& window) {
    const QWindow* handle = window.windowHandle();
    if (handle == nullptr || handle->frameMargins().isNull()) return false;
    const QRect frame = window.frameGeometry();
    const QRect available = window.screen()->availableGeometry();
    const QPoint wanted = FramePositionOnScreen(available, frame.size());
    if (!available.contains(frame) && wanted != frame.topLeft()) window.move(wanted);
    return true;
}
