#include "ui/openfiledialog.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QScreen>
#include <QSettings>
#include <QStringList>
#include <QTreeView>

#include "ui/dialogfont.h"
#include "ui/windowactivation.h"

namespace {

QString ToQtPatterns(const QString& patterns) {
    QStringList list = patterns.split(u';', Qt::SkipEmptyParts);
    for (QString& pattern : list) {
        pattern = pattern.trimmed();
        if (pattern == u"*.*") pattern = QStringLiteral("*");
    }
    return list.join(u' ');
}

// Size, type and date columns as wide as what they show, whatever the font and the language: the
// toolkit's fixed widths cut "288 bytes" and the dates of the Chinese locale.
void FitDetailColumnsToContents(QFileDialog& dialog) {
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (view == nullptr || model == nullptr) return;
    auto fit = [view] {
        for (int column = 1; column < view->header()->count(); ++column)
            view->resizeColumnToContents(column);
    };
    QObject::connect(model, &QFileSystemModel::directoryLoaded, view, fit);
    QObject::connect(model, &QFileSystemModel::layoutChanged, view, fit);
}

// The file system model writes sizes and dates in the system's language ("108 bytes",
// "15 Dec 2026" under C.UTF-8), not in the language the program chose; the views show them in
// the latter.
class SizesAndDatesInProgramLanguage : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        static constexpr int kSizeColumn = 1;
        static constexpr int kDateColumn = 3;
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role == Qt::DisplayRole && files != nullptr) {
            const QModelIndex source = mapToSource(index);
            if (index.column() == kSizeColumn && !files->isDir(source))
                return QLocale().formattedDataSize(files->size(source));
            if (index.column() == kDateColumn)
                return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
        }
        return QIdentityProxyModel::data(index, role);
    }
};

}  // namespace

QString ToQtFileFilter(const QString& filter) {
    const QStringList parts = filter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) break;  // "||" ends the list
        filters << parts[i] + QStringLiteral(" (") + ToQtPatterns(parts[i + 1]) + QLatin1Char(')');
    }
    return filters.join(u";;");
}

void KeepNoSettings() {
    // The toolkit's dialogs read and write their history (the folders browsed: where the key
    // packages live) through QSettings, which has no switch to turn that off. A directory that
    // is a device file can hold no settings file: nothing is read, nothing is written.
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
    }
}

void PrepareFileDialog(QFileDialog& dialog) {
    KeepNoSettings();
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setFont(DialogFont());
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setProxyModel(new SizesAndDatesInProgramLanguage(&dialog));
    FitDetailColumnsToContents(dialog);
    // Room for a name beside the size, type and date columns, within the screen.
    const QFontMetrics metrics(dialog.font());
    QSize size(std::max(dialog.width(), 100 * metrics.horizontalAdvance(QLatin1Char('0'))),
               std::max(dialog.height(), 24 * metrics.height()));
    if (const QScreen* screen = dialog.screen())
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    dialog.resize(size);
}

void ConfigureOpenFileDialog(QFileDialog& dialog, const QString& filter,
                             const QString& initialFile) {
    PrepareFileDialog(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(filter);
    if (!initialFile.isEmpty()) dialog.selectFile(initialFile);
}

std::optional<QString> RunOpenFileDialog(QWidget* parent, const QString& filter,
                                         const QString& initialFile) {
    QFileDialog dialog(parent);
    ConfigureOpenFileDialog(dialog, filter, initialFile);
    const int answer = dialog.exec();
    ReturnActivationAfterDialog(parent);
    if (answer != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return files.first();
}
