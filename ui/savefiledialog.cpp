/*
 * Runs a modal Save dialog and returns the chosen path together with whether the user agreed to
 * replace a file there. The dialog subclass intercepts acceptance, checks the selected path and
 * records the answer, which the function reads once the dialog has closed. Cancelling gives no
 * result at all.
 */
#include "ui/savefiledialog.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "ui/openfiledialog.h"
#include "ui/windowactivation.h"

namespace {

// Asks the replace question itself, so that the answer is known: only a file the person agreed
// to lose may be replaced.
class CSaveFileDialog : public QFileDialog {
public:
    explicit CSaveFileDialog(QWidget* parent) : QFileDialog(parent) {
        PrepareFileDialog(*this);
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        setDefaultSuffix(QString());
        // Without this the toolkit would put its own question as well, and its answer would not
        // reach the flag.
        setOption(QFileDialog::DontConfirmOverwrite);
    }

    bool replaceConfirmed() const { return m_replaceConfirmed; }

    void accept() override {
        const QStringList files = selectedFiles();
        const QFileInfo chosen(files.value(0));
        // Acceptance can be tried several times in one run, so consent given for one name must not
        // carry over to the next.
        m_replaceConfirmed = false;
        // A folder skips the question: the base class opens it instead of returning it.
        if (!files.isEmpty() && chosen.exists() && !chosen.isDir()) {
            // Returning before the base call keeps the dialog open for another name.
            if (!AskToReplace(chosen)) return;
            m_replaceConfirmed = true;
        }
        QFileDialog::accept();
    }

private:
    // The toolkit's own question, in its own (translated) words.
    bool AskToReplace(const QFileInfo& file) {
        const QString question =
            QCoreApplication::translate("QFileDialog",
                                        "%1 already exists.\nDo you want to replace it?")
                .arg(file.fileName());
        // No is the default button, so a stray Enter does not replace the file.
        return QMessageBox::warning(this, windowTitle(), question,
                                    QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No) == QMessageBox::Yes;
    }

    bool m_replaceConfirmed = false;
};

}  // namespace

std::optional<SaveTarget> RunSaveFileDialog(QWidget* parent, const QString& filter,
                                            const QString& initialFolder,
                                            const QString& initialName) {
    CSaveFileDialog dialog(parent);
    dialog.setNameFilter(filter);
    if (!initialFolder.isEmpty()) dialog.setDirectory(initialFolder);
    if (!initialName.isEmpty()) dialog.selectFile(initialName);
    const int answer = dialog.exec();
    ReturnActivationAfterDialog(parent);
    if (answer != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    // False means no existing file was found on acceptance, so a file that appears later is not
    // covered by consent.
    return SaveTarget{files.first(), dialog.replaceConfirmed()};
}
