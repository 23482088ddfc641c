#include "cli/passwordinput.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quarn::cli {

bool ReadPasswordLine(int fd, SecretString& password) {
    password.clear();
    // Byte by byte: nothing past the line is consumed, and no buffer keeps a copy.
    for (;;) {
        char c = 0;
        ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0 || c == '\n') break;
        password.push_back(c);
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

bool PromptPassword(int fd, const char* prompt, SecretString& password) {
    termios saved{};
    if (!::isatty(fd) || ::tcgetattr(fd, &saved) != 0) return false;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::write(STDERR_FILENO, prompt, std::strlen(prompt));
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    bool read = ReadPasswordLine(fd, password);
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    return read;
}

}  // namespace quarn::cli
