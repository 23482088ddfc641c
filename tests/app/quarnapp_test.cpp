/*
 * Tests how the program starts, runs and ends, from two sides. Some tests build the application
 * object in this process, where a zero-delay timer catches the modal window that InitInstance
 * blocks on, reads it and closes it. Others start the built executable with a nearly empty
 * environment and judge its exit status, output and signal handling from outside. Temporary
 * folders, scoped environment variables and a small compositor on its own thread supply the
 * session these tests need. The rest check the translated file dialogs, the command line parser
 * and the shipped desktop and MIME files.
 */
#include "app/quarnapp.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wayland-server.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include "app/commandline.h"
#include "app/display.h"
#include "tests/support/outcomes.h"
#include "tests/support/packagemaker.h"
#include "tests/support/tempdir.h"
#include "tests/ui/qtprint.h"
#include "ui/editbrowsectrl.h"
#include "ui/openfiledialog.h"
#include "ui/quarndlg.h"
#include "ui/resource.h"
#include "ui/staticctrl.h"

namespace {

QWidgetList VisibleWindows() {
    QWidgetList visible;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) visible << window;
    }
    return visible;
}

// Once a modal window is up, hands it to `act` (which must end it) with the windows then shown.
void WhenModalShown(std::function<void(QWidget* modal, const QWidgetList& shown)> act) {
    // The timer fires from the event loop the modal window itself runs, so this must be called
    // before the call that opens the window and blocks. While no modal is up it queues itself
    // again. The lambda holds a copy of act, but whatever act captured by reference must still be
    // alive when it runs.
    QTimer::singleShot(0, [act] {
        if (QWidget* modal = QApplication::activeModalWidget())
            act(modal, VisibleWindows());
        else
            WhenModalShown(act);
    });
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // The old state is read in the initialiser list, before the body overwrites the variable.
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        // Writing back a variable that was not set would leave it set to an empty value, so it is
        // removed instead.
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    bool had_;
    QByteArray old_;
};

TEST(QuarnAppTest, RefusedSocketsShowOnlyTheWarningBoxAndEnd) {
    CQuarnApp app([] { return false; });
    QWidgetList shown;
    QMessageBox* box = nullptr;
    QString caption, text;
    QList<QAbstractButton*> buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    WhenModalShown([&](QWidget* modal, const QWidgetList& windows) {
        shown = windows;
        box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) {
            // Any other modal is closed too, or InitInstance would not return; the null box then
            // fails the assertion below.
            modal->close();
            return;
        }
        // Everything to be checked is copied while the box is up, as it may be gone once
        // InitInstance returns. After that the pointer serves only for comparison.
        caption = box->windowTitle();
        text = box->text();
        buttons = box->buttons();
        icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });

    EXPECT_FALSE(app.InitInstance());

    ASSERT_NE(box, nullptr);
    EXPECT_EQ(shown, QWidgetList{box});
    EXPECT_EQ(text, QStringLiteral("Windows sockets initialization failed."));
    // The expected caption is the running program's file name, which here is that of the test
    // executable.
    EXPECT_EQ(caption, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(buttons.size(), 1);
    EXPECT_TRUE(VisibleWindows().isEmpty());
}

TEST(QuarnAppTest, TheDialogRunsUntilClosedAndNothingIsStored) {
    quarn::testsupport::TempDir config;
    // Qt keeps user settings under XDG_CONFIG_HOME, so anything the run stored would show up in
    // this fresh folder. It is set before the application object exists, and put back before the
    // folder is removed, as locals are destroyed in reverse order.
    ScopedEnv configHome("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path()));
    CQuarnApp app([] { return true; });
    QWidgetList shown;
    CQuarnDlg* dlg = nullptr;
    WhenModalShown([&](QWidget* modal, const QWidgetList& windows) {
        shown = windows;
        dlg = dynamic_cast<CQuarnDlg*>(modal);
        modal->close();  // what the title bar's button, the window menu and Alt+F4 ask for
    });

    // False is the answer after an ordinary run as well: the dialog has already run to its end
    // inside the call, and no main loop is to follow.
    EXPECT_FALSE(app.InitInstance());

    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(shown, QWidgetList{dlg});
    EXPECT_TRUE(VisibleWindows().isEmpty());
    // The organisation name is set all the same, so the empty folder below is not due to settings
    // without a name to go under.
    EXPECT_EQ(QCoreApplication::organizationName(),
              QStringLiteral("Local AppWizard-Generated Applications"));
    EXPECT_TRUE(config.Entries().empty());
}

// How a run of the program ended. exitCode means something only when exitStatus is NormalExit,
// which is why the tests check both where a crash is possible.
struct Outcome {
    QProcess::ExitStatus exitStatus;
    int exitCode;
    QString stderrText;
};

Outcome RunQuarnWith(const QProcessEnvironment& environment, const QStringList& arguments = {},
                     QString* standardOutput = nullptr) {
    QProcess quarn;
    quarn.setProcessEnvironment(environment);
    quarn.start(QStringLiteral(QUARN_EXECUTABLE), arguments);
    // Waits 30 seconds at most by default. A program that stays open, for example with a window
    // nobody closes, fails here and is killed when the QProcess is destroyed.
    EXPECT_TRUE(quarn.waitForFinished());
    if (standardOutput != nullptr)
        *standardOutput = QString::fromUtf8(quarn.readAllStandardOutput());
    return {quarn.exitStatus(), quarn.exitCode(), QString::fromUtf8(quarn.readAllStandardError())};
}

QProcessEnvironment BareEnvironment() {
    // Only PATH is carried over, so the display, session type and Qt platform of the machine
    // running the tests do not reach the program. Each test adds the variables it is about.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    return environment;
}

// Listens on `path` for clients; -1 if it cannot.
int ListenAt(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // bind creates the socket file, but clients can connect only after listen. On failure the
    // descriptor is closed here, so a caller gets either a listening socket or -1 and nothing to
    // clean up.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// A Wayland compositor that offers its globals and nothing else, served on a thread of its own:
// with a seat, or without one, as weston's headless backend.
class FakeCompositor {
public:
    FakeCompositor(const std::string& socketPath, bool withSeat) : display_(wl_display_create()) {
        const int fd = ListenAt(socketPath);
        // Once added, the descriptor belongs to the display, which closes it when destroyed; it
        // must already be bound and listening.
        listening_ = fd >= 0 && wl_display_add_socket_fd(display_, fd) == 0;
        if (withSeat) wl_global_create(display_, &wl_seat_interface, 1, nullptr, BindSeat);
        // The thread starts last: from here on it works with the display, so the socket and the
        // seat have to be in place before.
        serving_ = std::thread([this] { wl_display_run(display_); });
    }
    ~FakeCompositor() {
        // The loop is ended and its thread joined before the display is destroyed, since the
        // thread uses the display until wl_display_run returns.
        wl_display_terminate(display_);
        serving_.join();
        wl_display_destroy(display_);
    }
    FakeCompositor(const FakeCompositor&) = delete;
    FakeCompositor& operator=(const FakeCompositor&) = delete;

    bool Listening() const { return listening_; }

private:
    static void BindSeat(wl_client* client, void* /*data*/, uint32_t version, uint32_t id) {
        // The resource gets no implementation: the client finds a seat it can bind, but no
        // keyboard or pointer is ever announced. The version is 1, the only one offered above.
        wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
    }

    wl_display* display_;
    bool listening_ = false;
    std::thread serving_;
};

// A display that cannot be reached is no display at all: the same one line and status, not an
// abort with the toolkit's advice to reinstall.
TEST(QuarnAppTest, WithoutAReachableDisplayItPointsToTheCommandLineTool) {
    // This run with no display variables at all is the yardstick: every case further down must
    // give the same exit code and the same text.
    const Outcome none = RunQuarnWith(BareEnvironment());
    EXPECT_EQ(none.exitStatus, QProcess::NormalExit);
    EXPECT_NE(none.exitCode, 0);
    // Dropping empty parts removes the piece after the final newline, so "text\n" counts as one
    // line and not two.
    const QStringList lines = none.stderrText.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << none.stderrText.toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("quarn-cli"))) << lines[0].toStdString();

    // A Wayland socket left behind by a compositor that has gone: nothing listens on it.
    quarn::testsupport::TempDir runtime;
    const std::string stale = runtime / "wayland-stale";
    {
        // bind leaves a socket file that closing the descriptor does not remove. As listen was
        // never called and the owner is gone, a connection to it is refused.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", stale.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    // A compositor with no keyboard and no pointer to give, which the toolkit's Wayland platform
    // crashes on.
    FakeCompositor seatless(runtime / "wayland-seatless", /*withSeat=*/false);
    // If the compositor were not listening, the seatless cases would only repeat those with
    // nothing behind the socket, and would pass without testing the missing seat.
    ASSERT_TRUE(seatless.Listening());
    using Variables = std::vector<std::pair<const char*, std::string>>;
    // Each case names the variables added to the bare environment. Display :97 and wayland-97 are
    // taken to be names that nothing serves.
    const std::pair<const char*, Variables> unreachable[] = {
        {"a compositor without a seat", {{"WAYLAND_DISPLAY", "wayland-seatless"}}},
        {"Wayland asked for, a compositor without a seat",
         {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-seatless"}}},
        {"no X server", {{"DISPLAY", ":97"}}},
        {"X asked for, no DISPLAY", {{"QT_QPA_PLATFORM", "xcb"}}},
        {"Wayland asked for, no compositor", {{"QT_QPA_PLATFORM", "wayland"}}},
        {"WAYLAND_DISPLAY with nothing behind it", {{"WAYLAND_DISPLAY", "wayland-97"}}},
        {"a stale Wayland socket", {{"WAYLAND_DISPLAY", "wayland-stale"}}},
        {"a Wayland session without a compositor", {{"XDG_SESSION_TYPE", "wayland"}}},
        {"Wayland then X, neither there", {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":97"}}},
    };
    for (const auto& [name, variables] : unreachable) {
        SCOPED_TRACE(name);
        QProcessEnvironment environment = BareEnvironment();
        for (const auto& [variable, value] : variables)
            environment.insert(QString::fromLatin1(variable), QString::fromStdString(value));
        // A WAYLAND_DISPLAY without a leading slash is looked up in this folder, which holds only
        // the stale and the seatless socket.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                           QString::fromStdString(runtime.path()));
        // Points to a missing file so that no X credentials of the user running the tests play a
        // part.
        environment.insert(QStringLiteral("XAUTHORITY"), QStringLiteral("/nonexistent"));
        const Outcome outcome = RunQuarnWith(environment);
        EXPECT_EQ(outcome.exitStatus, QProcess::NormalExit);
        EXPECT_EQ(outcome.exitCode, none.exitCode);
        EXPECT_EQ(outcome.stderrText, none.stderrText);
    }
}

// A compositor that has a seat is used as it is, natively, where the toolkit's Wayland platform
// is installed.
TEST(QuarnAppTest, ACompositorWithASeatIsUsedNatively) {
    quarn::testsupport::TempDir runtime;
    FakeCompositor compositor(runtime / "wayland-seat", /*withSeat=*/true);
    ASSERT_TRUE(compositor.Listening());
    // PrepareDisplay runs in this process and not in a child, so the variables are set here and
    // put back at the end, leaving later tests unaffected.
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.path()));
    ScopedEnv waylandDisplay("WAYLAND_DISPLAY", "wayland-seat");
    ScopedEnv platform("QT_QPA_PLATFORM", "wayland");

    ASSERT_TRUE(PrepareDisplay()) << "the compositor with a seat was not taken";
    // A true result alone would not tell which platform was settled on, so the variable is read
    // back.
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), QByteArray("wayland"));
}

// Whether `pid` has a handler of its own for `signal` (bit signal-1 of SigCgt in its status).
bool Catches(qint64 pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    // A process that has gone, or cannot be read, counts as not catching the signal; callers that
    // poll simply ask again.
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The mask is hexadecimal after the 7 characters of the label. For SIGTERM, 15, a mask of
        // 4000 shifted right by 14 gives 1.
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1u;
    }
    return false;
}

// Asked to end by the session or a terminal, the dialog closes the way a person closes it, and
// the process says which signal ended it.
TEST(QuarnAppTest, EndsCleanlyOnInterruptTerminateAndHangUp) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        QProcessEnvironment environment = BareEnvironment();
        // The offscreen platform needs no display server, so the dialog really opens and runs its
        // event loop.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess quarn;
        quarn.setProcessEnvironment(environment);
        quarn.start(QStringLiteral(QUARN_EXECUTABLE), {});
        ASSERT_TRUE(quarn.waitForStarted());
        // Before the handler is installed the signal's default action would kill the process and
        // the test would see a crash, so the signal is sent only once the handler shows up.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Catches(quarn.processId(), signal); }, 30000));

        ::kill(static_cast<pid_t>(quarn.processId()), signal);

        ASSERT_TRUE(quarn.waitForFinished());
        // NormalExit shows that the process ended by itself and did not die of the signal. The
        // code follows the shell's convention: 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP.
        EXPECT_EQ(quarn.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(quarn.exitCode(), 128 + signal);
    }
}

// Started with standard input, output and error closed, the dialog holds /dev/null there: what it
// opens (the display's connection, its files) never takes their numbers, to receive the toolkit's
// warnings.
TEST(QuarnAppTest, ClosedStandardDescriptorsAreHeldByDevNull) {
    QProcessEnvironment environment = BareEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess quarn;
    quarn.setProcessEnvironment(environment);
    // QProcess connects the child's standard descriptors itself, so bash closes them. The argument
    // after the script becomes $0, and exec keeps the process number, so processId still names the
    // program when it is inspected and signalled.
    quarn.start(QStringLiteral("bash"),
                {QStringLiteral("-c"), QStringLiteral("exec \"$0\" <&- >&- 2>&-"),
                 QStringLiteral(QUARN_EXECUTABLE)});
    ASSERT_TRUE(quarn.waitForStarted());
    // The SIGTERM at the end relies on this handler; without it the process would die of the
    // signal instead of exiting with 143.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Catches(quarn.processId(), SIGTERM); }, 30000));
    for (int fd = 0; fd <= 2; ++fd) {
        const std::string link =
            "/proc/" + std::to_string(quarn.processId()) + "/fd/" + std::to_string(fd);
        // readlink writes no terminating zero; the zeroed buffer and the byte held back supply it.
        // If the descriptor is closed the call fails, the text stays empty and the comparison
        // fails.
        char target[256] = {};
        if (::readlink(link.c_str(), target, sizeof target - 1) < 0 && errno == EACCES) {
            ::kill(static_cast<pid_t>(quarn.processId()), SIGKILL);
            // The skip returns from the test at once, which is why the process is killed before
            // it.
            GTEST_SKIP() << "needs root to look into a process that is not dumpable";
        }
        EXPECT_STREQ(target, "/dev/null") << fd;
    }
    ::kill(static_cast<pid_t>(quarn.processId()), SIGTERM);
    ASSERT_TRUE(quarn.waitForFinished());
    EXPECT_EQ(quarn.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quarn.exitCode(), 128 + SIGTERM);
}

// The toolkit's own windows speak the dialog's language on any system locale.
TEST(QuarnAppTest, ToolkitWindowsSpeakChinese) {
    // The translators are installed for the whole application and come before the dialog, so its
    // labels are translated as they are set.
    InstallChineseTranslations();
    QFileDialog dialog;
    PrepareFileDialog(dialog);
    for (QFileDialog::DialogLabel label : {QFileDialog::LookIn, QFileDialog::Reject}) {
        const QString text = dialog.labelText(label);
        // One Han character is enough: the exact wording comes from a catalogue and may differ,
        // while an untranslated label has none.
        EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](QChar c) {
            return c.script() == QChar::Script_Han;
        })) << text.toStdString();
    }
    // The shortcut stands in brackets as a Latin letter, because the translated word has no letter
    // to underline.
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral("复制(&C)"));
    // What the file dialogs show in their type column; Qt's catalogue lacks it.
    EXPECT_EQ(QFileIconProvider().type(QFileInfo(QDir::tempPath())), QStringLiteral("文件夹"));
}

// Sizes and dates in the file dialogs are in the dialog's language, not the system's.
TEST(QuarnAppTest, FileDialogSizesAndDatesFollowTheDialogsLanguage) {
    InstallChineseTranslations();
    quarn::testsupport::TempDir dir;
    // The only file in the folder, so row 0 of the view must be this one.
    quarn::testsupport::WriteFile(dir / "site.qn", "x");
    QFileDialog dialog;
    PrepareFileDialog(dialog);
    dialog.setDirectory(QFile::decodeName(dir.path().c_str()));
    // This is the object name Qt gives the detailed list in its own file dialog; a native dialog
    // would have no such child.
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(view, nullptr);
    QAbstractItemModel* model = view->model();
    QModelIndex file;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // The model reads the folder in the background, so the root index is asked for again at
        // each poll, and the poll goes on until the row and its text have arrived. Column 3 is the
        // modification date, after name, size and type.
        const QModelIndex folder = view->rootIndex();
        if (model->rowCount(folder) == 0) return false;
        file = model->index(0, 3, folder);
        return !model->data(file).toString().isEmpty();
    }));
    const QDateTime modified =
        QFileInfo(QFile::decodeName((dir / "site.qn").c_str())).lastModified();
    // The expected text is made with a named locale, not the default one, so the test means the
    // same on any system.
    EXPECT_EQ(model->data(file).toString(),
              QLocale(QLocale::Chinese, QLocale::China).toString(modified, QLocale::ShortFormat));
}

TEST(CommandLineTest, ReadsOnePackageHelpAndVersion) {
    using Action = CommandLine::Action;
    struct Case {
        std::vector<const char*> arguments;
        Action action;
        const char* package;
    };
    // Relative names are joined to the folder as they stand, so ".." stays in the path. The byte
    // e9 alone is not valid UTF-8 and must come through unchanged. After "--" a leading dash
    // belongs to a name, and --version wins over a package given before it.
    const Case cases[] = {
        {{}, Action::kOpenDialog, ""},
        {{"/keys/site.qn"}, Action::kOpenDialog, "/keys/site.qn"},
        {{"site.qn"}, Action::kOpenDialog, "/work/dir/site.qn"},
        {{"../\xe9t\xe9.qn"}, Action::kOpenDialog, "/work/dir/../\xe9t\xe9.qn"},
        {{"--", "-odd.qn"}, Action::kOpenDialog, "/work/dir/-odd.qn"},
        {{"--help"}, Action::kHelp, ""},
        {{"-h"}, Action::kHelp, ""},
        {{"--version"}, Action::kVersion, ""},
        {{"site.qn", "--version"}, Action::kVersion, ""},
        {{"--force"}, Action::kUsageError, ""},
        {{"-platform", "xcb"}, Action::kUsageError, ""},
        {{"a.qn", "b.qn"}, Action::kUsageError, ""},
        {{""}, Action::kUsageError, ""},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"quarn"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
        // Unlike main's argv, this array has no null pointer after the last argument, so the count
        // is its only bound.
        const CommandLine line =
            ParseCommandLine(static_cast<int>(argv.size()), argv.data(), "/work/dir");
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.package, QByteArray(c.package));
        // An error text is expected for usage errors and for nothing else.
        EXPECT_EQ(line.error.empty(), c.action != Action::kUsageError);
    }
}

// Help and version are printed and the program ends, display or not; a wrong argument says so.
TEST(QuarnAppTest, HelpAndVersionPrintAndEndWithoutAWindow) {
    QString output;
    // The bare environment has no display, so a clean exit shows that help does not depend on one.
    Outcome help = RunQuarnWith(BareEnvironment(), {QStringLiteral("--help")}, &output);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(output.startsWith(QStringLiteral("Usage: quarn [PACKAGE]")))
        << output.toStdString();
    EXPECT_EQ(help.stderrText, QString());

    Outcome version = RunQuarnWith(BareEnvironment(), {QStringLiteral("--version")}, &output);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(output, QStringLiteral("quarn %1\n").arg(QStringLiteral(QUARN_VERSION)));

    Outcome wrong = RunQuarnWith(BareEnvironment(), {QStringLiteral("--bogus")}, &output);
    // A usage error has a status of its own, 2, and keeps standard output empty, so the message
    // cannot mix with output that is piped on.
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_EQ(output, QString());
    EXPECT_TRUE(wrong.stderrText.contains(QStringLiteral("--bogus")))
        << wrong.stderrText.toStdString();
}

// quarn PACKAGE starts as if the package had just been browsed to: chosen, with its bytes, and
// the keyboard in the password field.
TEST(QuarnAppTest, APackageGivenAtStartIsChosenAsAfterABrowse) {
    // Bytes that are not valid UTF-8 would be lost in a round trip through QString; the path read
    // from the dialog must still equal them.
    const QByteArray package("/keys/\xe9t\xe9/site.qn");
    CQuarnApp app([] { return true; });
    // Has to come before InitInstance, which returns only once the dialog is closed.
    app.SetPackageToOpen(package);
    QByteArray chosen;
    QWidget* focus = nullptr;
    // Starts with a value the test does not expect, so the empty text checked below must have been
    // read from the dialog.
    QString status = QStringLiteral("?");
    WhenModalShown([&](QWidget* modal, const QWidgetList&) {
        auto* dlg = dynamic_cast<CQuarnDlg*>(modal);
        if (dlg != nullptr) {
            chosen = qobject_cast<CEditBrowseCtrl*>(dlg->GetDlgItem(IDC_EBW_ENCRYPT))->Path();
            status = qobject_cast<CStaticCtrl*>(dlg->GetDlgItem(IDC_STATIC_STATUS))->text();
            (void)QTest::qWaitForWindowActive(dlg);
            // There is no focus widget before the window is active, hence the wait above. The
            // pointer is kept only if it is the password field, and later only compared with null,
            // as the dialog may be gone by then.
            focus = QApplication::focusWidget() == dlg->GetDlgItem(IDC_EDIT_PASSWORD)
                        ? QApplication::focusWidget()
                        : nullptr;
        }
        modal->close();
    });

    EXPECT_FALSE(app.InitInstance());

    EXPECT_EQ(chosen, package);
    EXPECT_EQ(status, QString());
    EXPECT_NE(focus, nullptr) << "the password field has the keyboard";
}

// The menu entry opens .qn files: the file manager offers it for the shipped MIME type and hands
// it the file.
TEST(DesktopEntryTest, OpensPackagesOfTheShippedMimeType) {
    QFile entry(QStringLiteral(QUARN_DESKTOP_ENTRY));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    QStringList lines;
    for (const QByteArray& line : entry.readAll().split('\n'))
        lines << QString::fromUtf8(line);
    // %f passes a single file, which fits a command line that refuses two packages.
    EXPECT_TRUE(lines.contains(QStringLiteral("Exec=quarn %f")));
    EXPECT_TRUE(lines.contains(QStringLiteral("MimeType=application/x-quarn-package;")));
    QFile mime(QStringLiteral(QUARN_MIME_XML));
    ASSERT_TRUE(mime.open(QIODevice::ReadOnly));
    // The type here must be spelled as in the desktop entry: this shared name is what links the
    // files to the program.
    EXPECT_TRUE(mime.readAll().contains("<mime-type type=\"application/x-quarn-package\">"));
}

}  // namespace
