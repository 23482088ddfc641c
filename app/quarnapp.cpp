#include "app/quarnapp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include "ui/quarndlg.h"

namespace {

// Texts of the file dialogs that Qt 6.4's own Chinese catalogue lacks; asked before it, and
// silent on everything else so that the catalogue answers.
class MissingToolkitTexts : public QTranslator {
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* sourceText, const char* /*disambiguation*/,
                      int /*n*/) const override {
        struct Text {
            const char* source;
            const char* chinese;
        };
        static constexpr Text kFileTypes[] = {
            {"Folder", "文件夹"},     {"File", "文件"},    {"Drive", "驱动器"},
            {"Shortcut", "快捷方式"}, {"Unknown", "未知"},
        };
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return {};
        for (const Text& text : kFileTypes) {
            if (qstrcmp(sourceText, text.source) == 0) return QString::fromUtf8(text.chinese);
        }
        return {};
    }
};

}  // namespace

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
    QCoreApplication::installTranslator(new MissingToolkitTexts(QCoreApplication::instance()));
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
