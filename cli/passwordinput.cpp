#include "cli/passwordinput.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>

namespace quarn::cli {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

void WriteText(std::string_view text) {
    (void)!::write(STDERR_FILENO, text.data(), text.size());
}

// Reads one byte once the descriptor has one; 1, 0 at the end, -1 on failure.
ssize_t ReadByte(int fd, char& c) {
    for (;;) {
        ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return got;
    }
}

void DropByteOrderMark(SecretString& password) {
    if (password.view().starts_with(kByteOrderMark)) {
        SecretString rest(password.view().substr(kByteOrderMark.size()));
        password.assign(rest.view());
    }
}

// The last character of a UTF-8 text goes, all its bytes.
void EraseLastCharacter(SecretString& password) {
    while (!password.empty() && (static_cast<unsigned char>(password.back()) & 0xC0) == 0x80)
        password.pop_back();
    if (!password.empty()) password.pop_back();
}

// Holds the terminal in no-echo, byte-at-a-time mode and gives the saved mode back on every
// way out.
class QuietTerminal {
public:
    QuietTerminal(int fd, const termios& saved) : fd_(fd), saved_(saved) {
        quiet_ = saved;
        quiet_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON);
        quiet_.c_lflag |= ISIG;  // Ctrl-C and Ctrl-Z stay watch, which we handle
        quiet_.c_cc[VMIN] = 1;
        quiet_.c_cc[VTIME] = 0;
        Quiet();
    }
    ~QuietTerminal() { Restore(); }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;

    void Quiet() { ::tcsetattr(fd_, TCSANOW, &quiet_); }
    void Restore() { ::tcsetattr(fd_, TCSANOW, &saved_); }
    const termios& saved() const { return saved_; }

private:
    int fd_;
    termios saved_;
    termios quiet_{};
};

// Stops the process as Ctrl-Z would have, once the terminal is given back; returns when it
// continues (at once where job control does not apply, as in an orphaned process group).
void StopAsTerminalAsked() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    ::raise(SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

// True when a SIGCONT waits to be taken: the process was stopped, and has been continued.
bool ContinuePending() {
    sigset_t pending;
    return ::sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
}

enum class KeyEffect { kContinue, kEndOfLine, kEndOfInput };

KeyEffect ApplyKey(char c, const termios& modes, SecretString& password) {
    const cc_t* keys = modes.c_cc;
    if (c == '\n' || c == '\r') return KeyEffect::kEndOfLine;
    if (c == static_cast<char>(keys[VERASE]) || c == '\x7f' || c == '\b') {
        EraseLastCharacter(password);
    } else if (c == static_cast<char>(keys[VKILL])) {
        password.clear();
    } else if (c == static_cast<char>(keys[VEOF])) {
        if (password.empty()) return KeyEffect::kEndOfInput;
    } else {
        password.push_back(c);
    }
    return KeyEffect::kContinue;
}

}  // namespace

PasswordResult ReadPasswordLine(int fd, SignalWatch* watch, SecretString& password) {
    password.clear();
    // Byte by byte: nothing past the line is consumed, and no buffer keeps a copy.
    for (;;) {
        WaitResult waited = WaitForInput(fd, watch);
        if (waited.signal != 0) {
            password.clear();
            return {PasswordStatus::kInterrupted, 0, waited.signal};
        }
        char c = 0;
        ssize_t got = ReadByte(fd, c);
        if (got < 0) {
            int code = errno;
            password.clear();
            return {PasswordStatus::kFailed, code, 0};
        }
        if (got == 0 || c == '\n') break;
        // Room for the "\r" of a "\r\n" line end, which is not part of the password.
        if (password.size() > kMaxPasswordBytes) {
            password.clear();
            return {PasswordStatus::kTooLong, 0, 0};
        }
        password.push_back(c);
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.size() > kMaxPasswordBytes) {
        password.clear();
        return {PasswordStatus::kTooLong, 0, 0};
    }
    DropByteOrderMark(password);
    return {};
}

PasswordResult PromptPassword(int fd, const char* prompt, SignalWatch& watch,
                              SecretString& password) {
    password.clear();
    termios saved{};
    if (!::isatty(fd) || ::tcgetattr(fd, &saved) != 0) return {PasswordStatus::kNotATerminal};
    // Stop, continue and quit are handled here only while the terminal is ours to give back.
    SignalWatch jobControl({SIGTSTP, SIGCONT, SIGQUIT});
    QuietTerminal terminal(fd, saved);
    WriteText(prompt);
    bool promptEndsTheLine = true;  // nothing but the prompt on the screen's last line
    PasswordResult result;
    for (;;) {
        WaitResult waited = WaitForInput(fd, &watch, &jobControl);
        // Nothing typed shows, so after a stop nobody can see what came before it, and the
        // rest would be typed after it: the line starts over with the prompt asked again.
        if (waited.signal == SIGTSTP) {
            password.clear();
            terminal.Restore();
            WriteText("\n");
            promptEndsTheLine = false;
            StopAsTerminalAsked();
            terminal.Quiet();  // also where no stop happened: echo must never stay on
            // Continued, the SIGCONT asks again; where no stop happened, nothing else would.
            if (!ContinuePending()) {
                WriteText(prompt);
                promptEndsTheLine = true;
            }
            continue;
        }
        if (waited.signal == SIGCONT) {
            // Stopped by SIGSTOP too, which no program sees coming.
            password.clear();
            // Whoever had the terminal meanwhile may have turned echo back on.
            terminal.Quiet();
            if (promptEndsTheLine) WriteText("\n");
            WriteText(prompt);
            promptEndsTheLine = true;
            continue;
        }
        if (waited.signal != 0) {
            result = {PasswordStatus::kInterrupted, 0, waited.signal};
            break;
        }
        char c = 0;
        ssize_t got = ReadByte(fd, c);
        if (got < 0) {
            result = {PasswordStatus::kFailed, errno, 0};
            break;
        }
        KeyEffect effect = got == 0 ? KeyEffect::kEndOfInput : ApplyKey(c, saved, password);
        if (effect != KeyEffect::kContinue) break;
        if (password.size() > kMaxPasswordBytes) {
            result = {PasswordStatus::kTooLong, 0, 0};
            break;
        }
    }
    if (result.status != PasswordStatus::kRead) password.clear();
    WriteText("\n");  // the Enter that was not echoed
    return result;
}

}  // namespace quarn::cli
