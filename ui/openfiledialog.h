#pragma once

#include <QString>

#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

// Asks the user for an existing file: the confirmed path, or nothing when the user cancels.
// `filter` is in Qt's form ("Name (patterns);;..."); `initialFile` is preselected if not empty.
// Callers hold it as a value so tests can answer in place of the user.
using OpenFileDialog = std::function<std::optional<QString>(QWidget* parent, const QString& filter,
                                                            const QString& initialFile)>;

// The system's Open dialog.
std::optional<QString> RunOpenFileDialog(QWidget* parent, const QString& filter,
                                         const QString& initialFile);

// Makes every settings store of the process unreadable and unwritable: the tool keeps nothing.
void KeepNoSettings();

// What every file dialog of the tool shares: the toolkit's own dialog (so it speaks the
// program's language and behaves the same on every desktop), which keeps no history on disk.
void PrepareFileDialog(QFileDialog& dialog);

// Sets up `dialog` as RunOpenFileDialog shows it.
void ConfigureOpenFileDialog(QFileDialog& dialog, const QString& filter,
                             const QString& initialFile);

// Turns a filter of "Name|patterns|" pairs ending in "|" (patterns separated by ';') into Qt's
// form. Each name is shown as written: the patterns Qt reads are appended after it and hidden
// by the dialog. "*.*" becomes "*", since on this system it would skip names without a dot.
QString ToQtFileFilter(const QString& filter);
