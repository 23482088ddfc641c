#include "app/quarnapp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <functional>

#include "tests/support/tempdir.h"
#include "tests/ui/qtprint.h"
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

TEST(QuarnAppTest, WithoutADisplayItPointsToTheCommandLineTool) {
    QProcess quarn;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    quarn.setProcessEnvironment(environment);

    quarn.start(QStringLiteral(QUARN_EXECUTABLE), {});
    ASSERT_TRUE(quarn.waitForFinished());

    EXPECT_EQ(quarn.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(quarn.exitCode(), 0);
    const QStringList lines =
        QString::fromUtf8(quarn.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << quarn.readAllStandardError().toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("quarn-cli"))) << lines[0].toStdString();
}

}  // namespace
