#pragma once

namespace quarn::platform {

// How one errno value is put into words, in each language a front end speaks. English is a
// sentence with %s for the path, for the diagnostic log and quarn-cli; Chinese is the reason
// alone, for the dialog's detail line. Either is null where the value has no words of ours: the
// caller words it by context, or falls back to the system's text.
struct ErrnoWords {
    int code;
    const char* english;
    const char* chinese;
};

// The words for `code`, or null when it has none.
const ErrnoWords* WordsForErrno(int code);

}  // namespace quarn::platform
