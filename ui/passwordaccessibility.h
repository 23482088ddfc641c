#pragma once

// Keeps what is typed into a password field (a QLineEdit whose echo mode hides the text) off the
// accessibility bus. The toolkit announces every insertion, removal and replacement in a line
// edit with the text itself, masked or not; any client of the bus would receive the password.
// These announcements are dropped for hidden fields; everything else passes unchanged. Safe to
// call more than once; a handler installed before stays in the chain behind the filter.
void InstallPasswordEventFilter();
