#pragma once

#include <QIcon>

// The application's icon at every size it is drawn in (taskbar, title bar, message boxes).
QIcon LoadMainFrameIcon();
