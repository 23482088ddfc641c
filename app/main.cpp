// quarn: the desktop dialog that turns a key package back into its archive.

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/quarnapp.h"
#include "platform/process.h"
#include "ui/appicon.h"

namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Without any of these Qt cannot open a window and would abort with a long message.
bool HasDisplay() {
    return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM");
}

}  // namespace

int main(int argc, char** argv) {
    quarn::platform::MakeNonDumpable();  // before any password is typed
    // A job writing past the file size limit should fail with an error code, not kill us.
    std::signal(SIGXFSZ, SIG_IGN);

    if (!HasDisplay()) {
        std::fputs(
            "quarn: no display to open the dialog on; use quarn-cli to decrypt from a "
            "terminal (quarn-cli --help)\n",
            stderr);
        return EXIT_FAILURE;
    }

    // Only the program's own name goes to Qt: arguments, Qt's own options included, change
    // nothing.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication application(qtArgc, argv);
    QApplication::setApplicationVersion(QStringLiteral(QUARN_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(QUARN_APP_ID));
    QApplication::setWindowIcon(LoadMainFrameIcon());

    CQuarnApp theApp;
    theApp.InitInstance();
    return EXIT_SUCCESS;
}
