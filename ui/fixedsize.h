#pragma once

#include <QSize>

class QWidget;

// Gives the top-level `window` the size `size` for good: equal minimum and maximum, which tells
// the window manager or the compositor that it is not resized (no maximise offered where they
// honour it). Its controls sit where a template puts them, so no other size is of any use to it.
//
// A compositor may still maximise it (Qt's own title bar on Wayland offers the button whatever
// the window says), and a maximised window must take the size the compositor gives, or the
// compositor ends the connection, and the process and its job with it. So while the window is
// maximised it takes any size, and it asks at once to be restored; the fixed size comes back
// with the normal state.
void KeepFixedSize(QWidget& window, QSize size);
