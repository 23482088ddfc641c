#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

// Where the person chose to save, and whether they agreed to replace a file that stood there.
struct SaveTarget {
    QString path;
    bool replaceConfirmed = false;
};

// Asks where to save: the chosen full path, or nothing when the user cancels. `filter` is in
// Qt's form; the dialog opens in `initialFolder` (unless empty) with `initialName` (a file name
// without folder, possibly empty) preselected. Nothing is appended to a name typed without an
// extension. Choosing an existing file asks first. Callers hold it as a value so tests can
// answer in place of the user.
using SaveFileDialog = std::function<std::optional<SaveTarget>(
    QWidget* parent, const QString& filter, const QString& initialFolder,
    const QString& initialName)>;

// The toolkit's Save dialog.
std::optional<SaveTarget> RunSaveFileDialog(QWidget* parent, const QString& filter,
                                            const QString& initialFolder,
                                            const QString& initialName);
