#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Where a frame of size `frame` goes in a screen's free area `available`: centred, and wholly
// inside where it fits. One too large for it keeps its top-left corner, and so its title bar, on
// the screen: the title bar is what moves a window.
[[nodiscard]] QPoint FramePositionOnScreen(const QRect& available, const QSize& frame);

// Places a top-level window the window system has not seen yet as dialogs are placed: centred
// on the screen that holds the pointer, its frame wholly on it. The position is given as the
// frame's, so the window manager puts the title bar where asked, not the window's contents with
// the title bar above them (off a small screen, where nothing could move the window back).
void PlaceOnScreenWithPointer(QWidget& window);

// Once the window manager has framed the window, moves it wholly back onto its screen if the
// frame turned out larger than estimated. False while the frame is not known yet.
[[nodiscard]] bool KeepFrameOnScreen(QWidget& window);
