// quarn: the desktop dialog that turns a key package back into its archive.

#include <unistd.h>

#include <QApplication>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/display.h"
#include "app/quarnapp.h"
#include "app/signalclose.h"
#include "platform/process.h"
#include "ui/appicon.h"
#include "ui/openfiledialog.h"
#include "worker/decryptthread.h"

namespace {

// How long the process still gives a job it stopped at the close to end on its own.
constexpr std::chrono::milliseconds kStoppedJobGrace{2000};

}  // namespace

int main(int argc, char** argv) {
    quarn::platform::MakeNonDumpable();  // before any password is typed
    // A job writing past the file size limit should fail with an error code, not kill us.
    std::signal(SIGXFSZ, SIG_IGN);

    if (!HasReachableDisplay()) {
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
    InstallChineseTranslations();
    KeepNoSettings();

    int status = EXIT_SUCCESS;
    {
        CCloseOnSignals closeOnSignals;
        CQuarnApp theApp;
        theApp.InitInstance();
        if (closeOnSignals.ReceivedSignal() != 0) status = 128 + closeOnSignals.ReceivedSignal();
    }
    // A job stopped at the close normally ends within one buffer. One stuck in a system call
    // keeps its thread, and that thread must not meet the static destructors of an ordinary
    // exit; its unnamed output file vanishes with the process.
    if (!ReapAbandonedDecryptThreads(kStoppedJobGrace)) {
        std::fflush(nullptr);
        ::_exit(status);
    }
    return status;
}
