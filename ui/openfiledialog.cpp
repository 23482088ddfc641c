#include "ui/openfiledialog.h"

#include <QFileDialog>
#include <QStringList>

namespace {

QString ToQtPatterns(const QString& patterns) {
    QStringList list = patterns.split(u';', Qt::SkipEmptyParts);
    for (QString& pattern : list) {
        pattern = pattern.trimmed();
        if (pattern == u"*.*") pattern = QStringLiteral("*");
    }
    return list.join(u' ');
}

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

void ConfigureOpenFileDialog(QFileDialog& dialog, const QString& filter,
                             const QString& initialFile) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilter(filter);
    if (!initialFile.isEmpty()) dialog.selectFile(initialFile);
}

std::optional<QString> RunOpenFileDialog(QWidget* parent, const QString& filter,
                                         const QString& initialFile) {
    QFileDialog dialog(parent);
    ConfigureOpenFileDialog(dialog, filter, initialFile);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return files.first();
}
