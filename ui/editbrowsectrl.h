#pragma once

#include <QLineEdit>

#include "ui/openfiledialog.h"

class QToolButton;

// An edit box with a browse button inside its right end. In file-browse mode a click on the
// button asks for a file; a confirmed path that differs from the current text becomes the text
// (so textChanged fires, and its handler decides where the keyboard focus goes); otherwise the
// focus comes back to the edit box and browseDismissed fires, for the owner to move it on. The text
// is a path: the control keeps the bytes it was given, which need not be valid in any encoding, as
// long as the text shows them.
class CEditBrowseCtrl : public QLineEdit {
    Q_OBJECT

public:
    explicit CEditBrowseCtrl(QWidget* parent);

    // `filter` lists "Name|patterns|" pairs and ends with "|".
    void EnableFileBrowseButton(const QString& filter);
    void SetOpenFileDialog(OpenFileDialog openFileDialog);
    // While browsing is disabled, neither the button nor the keys open the Open dialog.
    void SetBrowseEnabled(bool enabled);

    // Shows the path given as bytes, exactly as the Open dialog's choice would be shown.
    void SetPath(const QByteArray& path);
    // The path shown, as bytes: those given to SetPath while they are shown, otherwise the text
    // in the file system's encoding.
    QByteArray Path() const;

    QToolButton* BrowseButton() const { return m_pBtnBrowse; }

signals:
    // The Open dialog closed without a new path (cancelled, or the same one chosen).
    void browseDismissed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Alt+Down or F4 browses too, as in a drop-down box: the button takes no focus of its own.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnBrowse();
    void PlaceBrowseButton();

    QToolButton* m_pBtnBrowse;
    QString m_filter;
    QByteArray m_path;
    OpenFileDialog m_openFileDialog = RunOpenFileDialog;
};
