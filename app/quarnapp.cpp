#include "app/quarnapp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include "ui/quarndlg.h"

void InstallChineseTranslations() {
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    // Dates, sizes and sorting in the file dialogs follow the same language.
    QLocale::setDefault(chinese);
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

bool SocketsAvailable() {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return false;
    ::close(socket);
    return true;
}

CQuarnApp::CQuarnApp() : CQuarnApp(SocketsAvailable) {}

CQuarnApp::CQuarnApp(SocketInit socketInit) : m_socketInit(std::move(socketInit)) {}

bool CQuarnApp::InitInstance() {
    // The program uses no socket itself; a system that refuses one is not one it runs on.
    if (!m_socketInit()) {
        QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                        QString::fromLatin1(IDP_SOCKETS_INIT_FAILED), QMessageBox::Ok);
        box.exec();
        return false;
    }
    // Named as the program has always named it; nothing is stored under it.
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));

    CQuarnDlg dlg;
    if (!m_package.isEmpty()) dlg.OpenPackage(m_package);
    dlg.exec();
    return false;
}
