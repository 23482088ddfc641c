#pragma once

#include <QLineEdit>

#include "ui/openfiledialog.h"

class QToolButton;

// An edit box with a browse button inside its right end. In file-browse mode a click on the
// button asks for a file; a confirmed path that differs from the current text becomes the text
// (so textChanged fires), and the keyboard focus comes back to the edit box afterwards.
class CEditBrowseCtrl : public QLineEdit {
    Q_OBJECT

public:
    explicit CEditBrowseCtrl(QWidget* parent);

    // `filter` lists "Name|patterns|" pairs and ends with "|".
    void EnableFileBrowseButton(const QString& filter);
    void SetOpenFileDialog(OpenFileDialog openFileDialog);

    QToolButton* BrowseButton() const { return m_pBtnBrowse; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Alt+Down or F4 browses too, as in a drop-down box: the button takes no focus of its own.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnBrowse();
    void PlaceBrowseButton();

    QToolButton* m_pBtnBrowse;
    QString m_filter;
    OpenFileDialog m_openFileDialog = RunOpenFileDialog;
};
