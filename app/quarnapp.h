#pragma once

#include <QByteArray>

#include <functional>

// The start-up routine around the one dialog: it checks that the system offers sockets, runs
// the dialog modally and returns when it closes. The caller owns the QApplication.
class CQuarnApp {
public:
    // Whether the system's sockets can be used; replaceable so a test can make it refuse.
    using SocketInit = std::function<bool()>;

    CQuarnApp();
    explicit CQuarnApp(SocketInit socketInit);

    // The dialog starts with this package chosen (bytes, as given), as after a browse.
    void SetPackageToOpen(QByteArray path) { m_package = std::move(path); }

    // Always false: there is nothing left to run once the dialog has closed.
    bool InitInstance();

private:
    SocketInit m_socketInit;
    QByteArray m_package;
};

// Makes the toolkit's own windows and texts (file dialogs, message boxes, context menus) speak
// Simplified Chinese like the dialog, whatever the system's language.
void InstallChineseTranslations();

// Opens a socket and closes it again: true when the system allowed it.
bool SocketsAvailable();

inline constexpr char IDP_SOCKETS_INIT_FAILED[] = "Windows sockets initialization failed.";
inline constexpr char kOrganizationName[] = "Local AppWizard-Generated Applications";
