// quarn-cli at a real terminal and under real signals: a pseudo-terminal stands in for the
// person at the keyboard, and signals come from the terminal driver or from kill(2).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/packagemaker.h"
#include "tests/support/tempdir.h"
#include "tests/support/zipmaker.h"

using namespace quarn::testsupport;

namespace {

constexpr char kPassword[] = "s3cret pass";

bool WaitUntil(const std::function<bool()>& condition, int milliseconds = 10000) {
    for (int waited = 0; waited < milliseconds; waited += 10) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// True once the process blocks the signal (it then reads it from a descriptor of its own).
bool Blocks(pid_t pid, int signal) {
    std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    std::size_t at = status.find("SigBlk:\t");
    if (at == std::string::npos) return false;
    unsigned long long mask = std::stoull(status.substr(at + 8, 16), nullptr, 16);
    return (mask >> (signal - 1) & 1) != 0;
}

// Exit status as a shell reports it: 128 + the signal for a process a signal ended.
int ShellStatus(int raw) {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// quarn-cli on a terminal of its own, in the terminal's foreground process group, with a parent
// in the same session standing where a shell would: so Ctrl-Z stops it as it would at a real
// terminal (the terminal driver does not stop an orphaned process group).
class TerminalRun {
public:
    TerminalRun(const std::string& folder, const std::vector<std::string>& arguments) {
        int pidPipe[2];
        if (::pipe2(pidPipe, O_CLOEXEC) != 0) return;
        shell_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (shell_ == 0) RunShell(folder, arguments, pidPipe[1]);
        ::close(pidPipe[1]);
        if (shell_ > 0 && ::read(pidPipe[0], &cli_, sizeof cli_) != sizeof cli_) cli_ = -1;
        ::close(pidPipe[0]);
        if (master_ >= 0) ::fcntl(master_, F_SETFL, O_NONBLOCK);
    }

    ~TerminalRun() {
        if (cli_ > 0) ::kill(cli_, SIGKILL);
        if (shell_ > 0 && !finished_) ::waitpid(shell_, nullptr, 0);
        if (master_ >= 0) ::close(master_);
    }

    bool started() const { return cli_ > 0; }
    pid_t cli() const { return cli_; }
    const std::string& screen() const { return screen_; }

    bool WaitForScreen(const std::string& text) {
        return WaitUntil([&] {
            Drain();
            return screen_.find(text) != std::string::npos;
        });
    }

    // Types the bytes; stops early once the program no longer reads.
    void Type(std::string_view bytes) {
        while (!bytes.empty() && !finished_) {
            Drain();
            pollfd out{master_, POLLOUT, 0};
            if (::poll(&out, 1, 100) <= 0) {
                if (Exited()) return;
                continue;
            }
            ssize_t written =
                ::write(master_, bytes.data(), std::min<std::size_t>(bytes.size(), 512));
            if (written < 0 && errno != EAGAIN) return;
            if (written > 0) bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    // Bytes typed that the program has not read yet.
    int Unread() const {
        int pending = 0;
        char* name = ::ptsname(master_);
        int slave = name ? ::open(name, O_RDWR | O_NOCTTY) : -1;
        if (slave < 0 || ::ioctl(slave, FIONREAD, &pending) != 0) pending = -1;
        if (slave >= 0) ::close(slave);
        return pending;
    }

    bool EchoOn() const {
        termios modes{};
        ::tcgetattr(master_, &modes);
        return (modes.c_lflag & ECHO) != 0 && (modes.c_lflag & ICANON) != 0;
    }

    bool EchoOff() const {
        termios modes{};
        ::tcgetattr(master_, &modes);
        return (modes.c_lflag & ECHO) == 0;
    }

    // The process state letter of /proc/PID/stat: 'T' while stopped.
    char State() const {
        std::string stat = ReadFile("/proc/" + std::to_string(cli_) + "/stat");
        std::size_t close = stat.rfind(')');
        return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
    }

    // The exit status of quarn-cli as a shell would report it.
    int Wait() {
        WaitUntil([&] { return Exited(); }, 60000);
        Drain();
        return finished_ ? status_ : -1;
    }

private:
    [[noreturn]] static void RunShell(const std::string& folder,
                                      const std::vector<std::string>& arguments, int pidOut) {
        pid_t cli = ::fork();
        if (cli == 0) {
            ::setpgid(0, 0);
            ::signal(SIGTTOU, SIG_IGN);
            ::tcsetpgrp(STDIN_FILENO, ::getpid());
            ::signal(SIGTTOU, SIG_DFL);
            if (::chdir(folder.c_str()) != 0) ::_exit(126);
            std::vector<char*> argv{const_cast<char*>(QUARN_CLI)};
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(QUARN_CLI, argv.data());
            ::_exit(127);
        }
        ::setpgid(cli, cli);
        (void)!::write(pidOut, &cli, sizeof cli);
        int raw = 0;
        while (::waitpid(cli, &raw, 0) < 0 && errno == EINTR) {
        }
        ::_exit(ShellStatus(raw));
    }

    void Drain() {
        char buffer[4096];
        for (ssize_t got; (got = ::read(master_, buffer, sizeof buffer)) > 0;)
            screen_.append(buffer, static_cast<std::size_t>(got));
    }

    bool Exited() {
        if (finished_) return true;
        int raw = 0;
        if (::waitpid(shell_, &raw, WNOHANG) != shell_) return false;
        finished_ = true;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        cli_ = -1;
        return true;
    }

    int master_ = -1;
    pid_t shell_ = -1;
    pid_t cli_ = -1;
    bool finished_ = false;
    int status_ = -1;
    std::string screen_;
};

class TerminalTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::string archive_ = FakeArchive(40000);

    void SetUp() override { WriteFile(dir_ / "site.qn", MakePackage(kPassword, archive_)); }
};

// A password typed at the terminal is never shown: asked for, or read from standard input when
// that is the terminal.
TEST_F(TerminalTest, PromptReadsWithoutEchoAndDecrypts) {
    const std::vector<std::string> runs[] = {{"decrypt", "site.qn"},
                                             {"decrypt", "site.qn", "--password-stdin"}};
    for (const std::vector<std::string>& arguments : runs) {
        SCOPED_TRACE(arguments.back());
        std::remove((dir_ / "site.zip").c_str());
        TerminalRun run(dir_.path(), arguments);
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.WaitForScreen("密码：")) << run.screen();
        EXPECT_TRUE(run.EchoOff());
        // A process that holds a password leaves no core file.
        std::string limits = ReadFile("/proc/" + std::to_string(run.cli()) + "/limits");
        EXPECT_NE(limits.find("Max core file size        0                    0"),
                  std::string::npos)
            << limits;
        run.Type(std::string(kPassword) + "\r");
        EXPECT_EQ(run.Wait(), 0) << run.screen();
        EXPECT_EQ(run.screen().find(kPassword), std::string::npos) << run.screen();
        EXPECT_TRUE(run.EchoOn());
        EXPECT_TRUE(ReadFile(dir_ / "site.zip") == archive_);
    }
}

// Whatever ends the prompt, the terminal gets its echo back, and nothing is written.
TEST_F(TerminalTest, SignalAtThePromptGivesTheTerminalBack) {
    struct Case {
        const char* name;
        std::function<void(TerminalRun&)> deliver;
        int status;
    };
    const Case cases[] = {
        {"Ctrl-C", [](TerminalRun& run) { run.Type("\x03"); }, 130},
        {"Ctrl-\\", [](TerminalRun& run) { run.Type("\x1c"); }, 131},
        {"SIGTERM", [](TerminalRun& run) { ::kill(run.cli(), SIGTERM); }, 143},
        {"SIGHUP", [](TerminalRun& run) { ::kill(run.cli(), SIGHUP); }, 129},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRun run(dir_.path(), {"decrypt", "site.qn"});
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.WaitForScreen("密码：")) << run.screen();
        run.Type("s3c");
        c.deliver(run);
        EXPECT_EQ(run.Wait(), c.status) << run.screen();
        EXPECT_TRUE(run.EchoOn());
    }
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"site.qn"});
}

// Ctrl-Z gives the terminal back while stopped; once continued, echo is off again before the
// password is typed. Nothing typed shows, so what came before a stop (by Ctrl-Z, or by a
// SIGSTOP no program sees coming) is dropped: the prompt asks again on a line of its own, and
// the whole password typed after it opens the package.
TEST_F(TerminalTest, StopAndContinueAtThePromptAskAgainAndKeepThePasswordHidden) {
    struct Case {
        const char* name;
        std::function<void(TerminalRun&)> stop;
        bool terminalGivenBack;
    };
    const Case cases[] = {
        {"Ctrl-Z", [](TerminalRun& run) { run.Type("\x1a"); }, true},
        {"SIGSTOP", [](TerminalRun& run) { ::kill(run.cli(), SIGSTOP); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove((dir_ / "site.zip").c_str());
        TerminalRun run(dir_.path(), {"decrypt", "site.qn"});
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.WaitForScreen("密码：")) << run.screen();
        run.Type("s3cr");
        // The terminal driver drops unread input when Ctrl-Z is typed, as a person's typing
        // would long have been read.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(WaitUntil([&] { return run.Unread() == 0; }));
        c.stop(run);
        ASSERT_TRUE(WaitUntil([&] { return run.State() == 'T'; })) << run.State();
        if (c.terminalGivenBack) {
            EXPECT_TRUE(run.EchoOn());
        }
        ::kill(run.cli(), SIGCONT);  // as a shell's fg does
        EXPECT_TRUE(WaitUntil([&] { return run.EchoOff(); }));
        ASSERT_TRUE(run.WaitForScreen("\n密码：")) << run.screen();
        run.Type(std::string(kPassword) + "\r");
        EXPECT_EQ(run.Wait(), 0) << run.screen();
        EXPECT_EQ(run.screen().find("s3cr"), std::string::npos) << run.screen();
        EXPECT_TRUE(ReadFile(dir_ / "site.zip") == archive_);
    }
}

// Byte by byte, so far past the 4,095 bytes of a canonical-mode line; the erase key takes whole
// characters, the kill key the whole line.
TEST_F(TerminalTest, PromptTakesLongPasswordsAndHandlesTheEraseKeys) {
    std::string password = std::string(5000, 'x') + "密";
    WriteFile(dir_ / "site.qn", MakePackage(password, archive_));
    TerminalRun run(dir_.path(), {"decrypt", "site.qn"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.WaitForScreen("密码：")) << run.screen();
    run.Type("typo\x15" + std::string(5000, 'x') + "ab\x7f\x7f" + "密码\x7f\r");
    EXPECT_EQ(run.Wait(), 0) << run.screen();
    EXPECT_TRUE(ReadFile(dir_ / "site.zip") == archive_);
}

TEST_F(TerminalTest, OverlongTypedPasswordIsRefused) {
    TerminalRun run(dir_.path(), {"decrypt", "site.qn"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.WaitForScreen("密码：")) << run.screen();
    run.Type(std::string(70000, 'x'));
    EXPECT_EQ(run.Wait(), 3) << run.screen();
    EXPECT_NE(run.screen().find("the password from the terminal is longer than 65536 bytes"),
              std::string::npos);
    EXPECT_TRUE(run.EchoOn());
}

// A stop signal during a job cancels it: the job leaves the output path as it was, and the
// exit status says which signal ended it.
// Starts quarn-cli with `arguments` in the test folder, waits until its job runs (its first log
// line), sends `signal` and returns how it ended and what it wrote to standard error.
struct StoppedRun {
    int raw = 0;
    std::string err;
};

// With `signal` 0, none is sent and the job ends by itself. `environment` is added to the test's
// own, in place of the variables of the same names. A run that hangs is ended by SIGALRM after a
// minute, so that it fails instead.
StoppedRun StopDuringTheJob(const std::string& folder, std::vector<const char*> arguments,
                            int signal, const std::vector<std::string>& environment = {}) {
    StoppedRun run;
    int errPipe[2];
    if (::pipe(errPipe) != 0) return run;
    arguments.insert(arguments.begin(), QUARN_CLI);
    arguments.push_back(nullptr);
    std::vector<const char*> variables;
    for (const std::string& variable : environment)
        variables.push_back(variable.c_str());
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view name(*variable, std::strcspn(*variable, "=") + 1);
        if (std::none_of(environment.begin(), environment.end(),
                         [&](const std::string& given) { return given.starts_with(name); }))
            variables.push_back(*variable);
    }
    variables.push_back(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(errPipe[1], STDERR_FILENO);
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        ::alarm(60);
        ::execve(QUARN_CLI, const_cast<char* const*>(arguments.data()),
                 const_cast<char* const*>(variables.data()));
        ::_exit(127);
    }
    ::close(errPipe[1]);
    char c = 0;
    while (run.err.find("ThreadId") == std::string::npos && ::read(errPipe[0], &c, 1) == 1)
        run.err += c;
    if (signal != 0) ::kill(child, signal);
    for (char buffer[256]; ssize_t got = ::read(errPipe[0], buffer, sizeof buffer);) {
        if (got < 0) break;
        run.err.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(errPipe[0]);
    ::waitpid(child, &run.raw, 0);
    return run;
}

TEST_F(TerminalTest, StopSignalDuringAJobLeavesTheTargetAsItWas) {
    WriteFile(dir_ / "site.qn", MakePackage(kPassword, FakeArchive(128 << 20)));
    WriteFile(dir_ / "password", kPassword);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        WriteFile(dir_ / "out.zip", "the archive from yesterday");
        StoppedRun run = StopDuringTheJob(dir_.path(),
                                          {"decrypt", "site.qn", "-o", "out.zip", "--force",
                                           "--verbose", "--password-file", "password"},
                                          signal);
        // Ended by itself, once the job was cancelled, not killed by the signal.
        ASSERT_TRUE(WIFEXITED(run.raw)) << run.err;
        EXPECT_EQ(WEXITSTATUS(run.raw), 128 + signal) << run.err;
        EXPECT_NE(run.err.find("quarn-cli: stopped by SIG"), std::string::npos) << run.err;
        EXPECT_EQ(ReadFile(dir_ / "out.zip"), "the archive from yesterday");
        EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"out.zip", "password", "site.qn"}));
    }
}

// check reads the archive through the same runner as decrypt: a stop signal ends it the same way.
TEST_F(TerminalTest, StopSignalDuringAFullCheckEndsItTheSameWay) {
    WriteFile(dir_ / "site.qn",
              MakePackage(kPassword, MakeZip("add('big.bin', b'k' * (96 << 20))")));
    WriteFile(dir_ / "password", kPassword);
    StoppedRun run = StopDuringTheJob(
        dir_.path(), {"check", "site.qn", "--verbose", "--password-file", "password"}, SIGTERM);
    ASSERT_TRUE(WIFEXITED(run.raw)) << run.err;
    EXPECT_EQ(WEXITSTATUS(run.raw), 128 + SIGTERM) << run.err;
    EXPECT_NE(run.err.find("quarn-cli: stopped by SIGTERM\n"), std::string::npos) << run.err;
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"password", "site.qn"}));
}

// The job's end ends the wait whatever becomes of the threads' word to each other: with every
// write to an eventfd or a pipe failing, a job that ends by itself and one a stop signal cancels
// both end the run, with their last line.
TEST_F(TerminalTest, EndOfTheJobEndsTheRunWhenNoWakeUpCanBeWritten) {
    WriteFile(dir_ / "site.qn",
              MakePackage(kPassword, MakeZip("add('big.bin', b'k' * (96 << 20))")));
    WriteFile(dir_ / "password", kPassword);
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::vector<std::string> failingWakeUps = {
        "LD_PRELOAD=" QUARN_CLI_SHIM, "FAIL_WAKE_UPS=1",
        std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
            "verify_asan_link_order=0"};
    struct Case {
        std::vector<const char*> arguments;
        int signal;
        int status;
        const char* lastLine;
    };
    const Case cases[] = {
        {{"check", "site.qn", "--verbose", "--password-file", "password"},
         0,
         0,
         "密码正确: site.qn\n"},
        {{"check", "site.qn", "--verbose", "--password-file", "password"},
         SIGTERM,
         143,
         "quarn-cli: stopped by SIGTERM\n"},
        {{"decrypt", "site.qn", "--verbose", "--password-file", "password"}, 0, 0, "解密完成: "},
        {{"decrypt", "site.qn", "--verbose", "--password-file", "password"},
         SIGINT,
         130,
         "quarn-cli: stopped by SIGINT; nothing was written\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.arguments[0]) + " " + std::to_string(c.signal));
        std::remove((dir_ / "site.zip").c_str());
        StoppedRun run = StopDuringTheJob(dir_.path(), c.arguments, c.signal, failingWakeUps);
        ASSERT_TRUE(WIFEXITED(run.raw)) << "ended by signal " << WTERMSIG(run.raw) << "\n"
                                        << run.err;
        EXPECT_EQ(WEXITSTATUS(run.raw), c.status) << run.err;
        const std::size_t lastLine = run.err.rfind('\n', run.err.size() - 2);
        EXPECT_TRUE(run.err.substr(lastLine + 1).starts_with(c.lastLine)) << run.err;
    }
}

// Waiting for a password on a pipe that never delivers one: a stop signal still ends it.
TEST_F(TerminalTest, StopSignalWhileWaitingForThePasswordOnAPipe) {
    int inPipe[2];
    ASSERT_EQ(::pipe(inPipe), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(inPipe[0], STDIN_FILENO);
        ::close(inPipe[1]);
        if (::chdir(dir_.path().c_str()) != 0) ::_exit(126);
        ::execl(QUARN_CLI, QUARN_CLI, "check", "site.qn", "--password-stdin", nullptr);
        ::_exit(127);
    }
    ::close(inPipe[0]);
    ASSERT_TRUE(WaitUntil([&] { return Blocks(child, SIGTERM); }));
    ::kill(child, SIGTERM);
    int raw = 0;
    ASSERT_EQ(::waitpid(child, &raw, 0), child);
    ::close(inPipe[1]);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 143);
}

// A stop while the files of an archive are being written: every file there is whole, none is
// partial, no temporary is left, and the status tells the signal, on one thread and on many
// workers. A slow disk keeps the run going until the stop comes, however fast the machine.
TEST_F(TerminalTest, StopSignalDuringAnExtractionLeavesWholeFilesOnly) {
    constexpr int kFiles = 2560;
    constexpr std::size_t kSize = 64 * 1024;
    std::string archive =
        MakeZip("for i in range(" + std::to_string(kFiles) +
                "):\n    add('f%04d' % i, bytes([i % 251]) * " + std::to_string(kSize) + ")");
    ASSERT_FALSE(archive.empty());
    WriteFile(dir_ / "site.qn", MakePackage(kPassword, archive));
    archive.clear();
    WriteFile(dir_ / "password", kPassword);
    const std::string out = dir_ / "out";
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> slowDisk = {
        "LD_PRELOAD=" QUARN_CLI_SHIM, "SLOW_DISK_BYTES_PER_SECOND=40000000",
        std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
            "verify_asan_link_order=0"};
    std::vector<const char*> variables;
    for (const std::string& variable : slowDisk)
        variables.push_back(variable.c_str());
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view name(*variable, std::strcspn(*variable, "=") + 1);
        if (std::none_of(slowDisk.begin(), slowDisk.end(),
                         [&](const std::string& given) { return given.starts_with(name); }))
            variables.push_back(*variable);
    }
    variables.push_back(nullptr);
    for (const char* threads : {"1", "8"}) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(::testing::Message() << signal << ", " << threads << " threads");
            std::filesystem::remove_all(out);
            int errPipe[2];
            ASSERT_EQ(::pipe(errPipe), 0);
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::dup2(errPipe[1], STDERR_FILENO);
                if (::chdir(dir_.path().c_str()) != 0) ::_exit(126);
                const char* const arguments[] = {
                    QUARN_CLI,   "extract", "site.qn",         "-C",       "out",
                    "--threads", threads,   "--password-file", "password", nullptr};
                ::execve(QUARN_CLI, const_cast<char* const*>(arguments),
                         const_cast<char* const*>(variables.data()));
                ::_exit(127);
            }
            ::close(errPipe[1]);
            // Once the first files are in place, more are being written.
            ASSERT_TRUE(WaitUntil([&] {
                std::error_code error;
                return std::filesystem::exists(out + "/f0000", error);
            }));
            ::kill(child, signal);
            std::string err;
            for (char buffer[256]; ssize_t got = ::read(errPipe[0], buffer, sizeof buffer);) {
                if (got < 0) break;
                err.append(buffer, static_cast<std::size_t>(got));
            }
            ::close(errPipe[0]);
            int raw = 0;
            ASSERT_EQ(::waitpid(child, &raw, 0), child);
            ASSERT_TRUE(WIFEXITED(raw)) << err;
            EXPECT_EQ(WEXITSTATUS(raw), 128 + signal) << err;
            EXPECT_NE(err.find("stopped by SIG"), std::string::npos) << err;
            int files = 0;
            for (const auto& entry : std::filesystem::directory_iterator(out)) {
                const std::string name = entry.path().filename().string();
                ASSERT_EQ(name.front(), 'f') << "not an entry of the archive: " << name;
                const int i = std::stoi(name.substr(1));
                ASSERT_EQ(ReadFile(entry.path()), std::string(kSize, static_cast<char>(i % 251)))
                    << name;
                ++files;
            }
            EXPECT_GT(files, 0);
            EXPECT_LT(files, kFiles);
            // What is in place is the beginning of the archive.
            for (int i = 0; i < files; ++i) {
                const std::string number = std::to_string(i);
                EXPECT_TRUE(std::filesystem::exists(out + "/f" +
                                                    std::string(4 - number.size(), '0') + number))
                    << i;
            }
        }
    }
}

}  // namespace
