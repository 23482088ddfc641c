// quarn: the desktop dialog that turns a key package back into its archive.

#include <limits.h>
#include <unistd.h>

#include <QApplication>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/commandline.h"
#include "app/display.h"
#include "app/quarnapp.h"
#include "app/signalclose.h"
#include "platform/process.h"
#include "ui/appicon.h"
#include "ui/dialogfont.h"
#include "ui/openfiledialog.h"
#include "worker/decryptthread.h"

namespace {

constexpr int kUsageErrorStatus = 2;

// How long the process still gives a job it stopped at the close to end on its own. A job stops
// within one buffer; one stuck in a system call is not waited for beyond this.
constexpr std::chrono::milliseconds kStoppedJobGrace{500};

QByteArray WorkingFolder() {
    char folder[PATH_MAX];
    return ::getcwd(folder, sizeof folder) != nullptr ? QByteArray(folder) : QByteArray();
}

}  // namespace

int main(int argc, char** argv) {
    quarn::platform::MakeNonDumpable();  // before any password is typed
    // Before anything is opened: a display connection or an output file at descriptor 2 would
    // receive the toolkit's warnings.
    if (!quarn::platform::HoldClosedStandardDescriptors()) {
        std::fprintf(stderr, "quarn: standard input, output or error is closed: /dev/null: %s\n",
                     std::strerror(errno));
        return EXIT_FAILURE;
    }
    // A job writing past the file size limit should fail with an error code, not kill us.
    std::signal(SIGXFSZ, SIG_IGN);

    const CommandLine commandLine = ParseCommandLine(argc, argv, WorkingFolder());
    switch (commandLine.action) {
        case CommandLine::Action::kHelp:
            std::fputs(UsageText(), stdout);
            return EXIT_SUCCESS;
        case CommandLine::Action::kVersion:
            std::puts("quarn " QUARN_VERSION);
            return EXIT_SUCCESS;
        case CommandLine::Action::kUsageError:
            std::fprintf(stderr, "quarn: %s\nTry 'quarn --help' for more information.\n",
                         commandLine.error.c_str());
            return kUsageErrorStatus;
        case CommandLine::Action::kOpenDialog:
            break;
    }

    if (!PrepareDisplay()) {
        std::fputs(
            "quarn: no display to open the dialog on; use quarn-cli to decrypt from a "
            "terminal (quarn-cli --help)\n",
            stderr);
        return EXIT_FAILURE;
    }

    // Only the program's own name goes to Qt: its own options are not ours to offer.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication application(qtArgc, argv);
    QApplication::setApplicationVersion(QStringLiteral(QUARN_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(QUARN_APP_ID));
    QApplication::setWindowIcon(LoadMainFrameIcon());
    // Every window of the program, the toolkit's file dialogs and questions too, in the same
    // Simplified Chinese face.
    QApplication::setFont(DialogFont());
    InstallChineseTranslations();
    KeepNoSettings();

    int status = EXIT_SUCCESS;
    {
        CCloseOnSignals closeOnSignals;
        CQuarnApp theApp;
        theApp.SetPackageToOpen(commandLine.package);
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
