#pragma once

// Picks the toolkit's display platform for this session and tells whether a window can be opened
// there. Qt ends the process with abort and a misleading hint to reinstall when its platform
// cannot reach its display (no X server, authorisation refused, no Wayland compositor behind
// WAYLAND_DISPLAY), or when a Wayland session asks for a Wayland plugin that is not installed;
// and its Wayland platform crashes on a compositor that offers no seat (no keyboard, no pointer:
// weston's headless backend). So the display is asked first, and a compositor without a seat
// counts as none. Unless QT_QPA_PLATFORM names platforms already, a Wayland session uses the
// native platform when its plugin is installed and its compositor has a seat, and X (XWayland)
// otherwise; the choice is left in QT_QPA_PLATFORM for the toolkit. Of several platforms named
// ("wayland;xcb"), the first reachable one is kept.
bool PrepareDisplay();
