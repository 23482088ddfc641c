#pragma once

// Whether the toolkit can open a window here. Qt's X11 plugin ends the process with abort and a
// misleading hint when it cannot reach the display (no server, authorisation refused), so the
// X display is asked first.
bool HasReachableDisplay();
