#include "app/quarnapp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>

#include <functional>

#include "tests/support/tempdir.h"
#include "tests/ui/qtprint.h"
#include "ui/openfiledialog.h"
#include "ui/quarndlg.h"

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
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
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
            modal->close();
            return;
        }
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
    EXPECT_EQ(caption, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(buttons.size(), 1);
    EXPECT_TRUE(VisibleWindows().isEmpty());
}

TEST(QuarnAppTest, TheDialogRunsUntilClosedAndNothingIsStored) {
    quarn::testsupport::TempDir config;
    ScopedEnv configHome("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path()));
    CQuarnApp app([] { return true; });
    QWidgetList shown;
    CQuarnDlg* dlg = nullptr;
    WhenModalShown([&](QWidget* modal, const QWidgetList& windows) {
        shown = windows;
        dlg = dynamic_cast<CQuarnDlg*>(modal);
        modal->close();  // what the title bar's button, the window menu and Alt+F4 ask for
    });

    EXPECT_FALSE(app.InitInstance());

    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(shown, QWidgetList{dlg});
    EXPECT_TRUE(VisibleWindows().isEmpty());
    EXPECT_EQ(QCoreApplication::organizationName(),
              QStringLiteral("Local AppWizard-Generated Applications"));
    EXPECT_TRUE(config.Entries().empty());
}

struct Outcome {
    QProcess::ExitStatus exitStatus;
    int exitCode;
    QString stderrText;
};

Outcome RunQuarnWith(const QProcessEnvironment& environment) {
    QProcess quarn;
    quarn.setProcessEnvironment(environment);
    quarn.start(QStringLiteral(QUARN_EXECUTABLE), {});
    EXPECT_TRUE(quarn.waitForFinished());
    return {quarn.exitStatus(), quarn.exitCode(), QString::fromUtf8(quarn.readAllStandardError())};
}

QProcessEnvironment BareEnvironment() {
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    return environment;
}

// A display that cannot be reached is no display at all: the same one line and status, not an
// abort with the toolkit's advice to reinstall.
TEST(QuarnAppTest, WithoutAReachableDisplayItPointsToTheCommandLineTool) {
    const Outcome none = RunQuarnWith(BareEnvironment());
    EXPECT_EQ(none.exitStatus, QProcess::NormalExit);
    EXPECT_NE(none.exitCode, 0);
    const QStringList lines = none.stderrText.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << none.stderrText.toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("quarn-cli"))) << lines[0].toStdString();

    const std::pair<const char*, const char*> unreachable[] = {
        {"DISPLAY", ":97"},          // no server listens there
        {"QT_QPA_PLATFORM", "xcb"},  // X asked for, no DISPLAY given
    };
    for (const auto& [name, value] : unreachable) {
        SCOPED_TRACE(name);
        QProcessEnvironment environment = BareEnvironment();
        environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
        environment.insert(QStringLiteral("XAUTHORITY"), QStringLiteral("/nonexistent"));
        const Outcome outcome = RunQuarnWith(environment);
        EXPECT_EQ(outcome.exitStatus, QProcess::NormalExit);
        EXPECT_EQ(outcome.exitCode, none.exitCode);
        EXPECT_EQ(outcome.stderrText, none.stderrText);
    }
}

// Whether `pid` has a handler of its own for `signal` (bit signal-1 of SigCgt in its status).
bool Catches(qint64 pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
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
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess quarn;
        quarn.setProcessEnvironment(environment);
        quarn.start(QStringLiteral(QUARN_EXECUTABLE), {});
        ASSERT_TRUE(quarn.waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor([&] { return Catches(quarn.processId(), signal); }, 30000));

        ::kill(static_cast<pid_t>(quarn.processId()), signal);

        ASSERT_TRUE(quarn.waitForFinished());
        EXPECT_EQ(quarn.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(quarn.exitCode(), 128 + signal);
    }
}

// The toolkit's own windows speak the dialog's language on any system locale.
TEST(QuarnAppTest, ToolkitWindowsSpeakChinese) {
    InstallChineseTranslations();
    QFileDialog dialog;
    PrepareFileDialog(dialog);
    for (QFileDialog::DialogLabel label : {QFileDialog::LookIn, QFileDialog::Reject}) {
        const QString text = dialog.labelText(label);
        EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](QChar c) {
            return c.script() == QChar::Script_Han;
        })) << text.toStdString();
    }
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral("复制(&C)"));
}

}  // namespace
