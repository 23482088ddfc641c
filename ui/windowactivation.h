#pragma once

class QWidget;

// Gives the keyboard back to `window` after a modal dialog of its own has closed. The window
// system hands the focus back at once, but the widgets' own record of the active window
// ignores every hand-back that comes while a popup is open, as the Open dialog's completion
// list is when Return in its name field closes the dialog. The window then looks active and
// is the toolkit's focus window, yet no widget has the keyboard: keys reach no field and a
// screen reader hears of no focus. So, once the popups are gone, the two records are made to
// agree.
void ReturnActivationAfterDialog(QWidget* window);
