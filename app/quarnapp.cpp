#include "app/quarnapp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMessageBox>

#include "ui/quarndlg.h"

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
    dlg.exec();
    return false;
}
