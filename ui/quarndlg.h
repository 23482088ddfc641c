#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QIcon>

#include <memory>

#include "ui/detailline.h"
#include "ui/savefiledialog.h"
#include "worker/decryptthread.h"

class CEditBrowseCtrl;
class CStatusCtrl;
class QCheckBox;
class QKeyEvent;
class QLineEdit;
class QPushButton;

// The tool's one window: the package path with its browse button, the masked password, the
// Decrypt button and a large status text whose wording and colour say how things stand.
class CQuarnDlg : public QDialog {
    Q_OBJECT

public:
    CQuarnDlg();
    ~CQuarnDlg() override;

    // The control with this id, or nullptr.
    QWidget* GetDlgItem(int id) const;
    // Converts a rectangle from dialog units to pixels: x·cx/4 and y·cy/8, where cx and cy are
    // the average character width and the height of the dialog's font.
    QRect MapDialogRect(const QRect& dialogUnits) const;

    void SetSaveFileDialog(SaveFileDialog saveFileDialog);

    // Chooses the package at `path` (bytes, kept as they are), exactly as the browse button does.
    void OpenPackage(const QByteArray& path);

    // The first show places the window on the screen that holds the pointer, frame and all.
    void setVisible(bool visible) override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Every way of closing ends here: a running job is told to stop at once and leaves the target
    // as it was; nothing waits for it.
    void done(int result) override;
    // A package file dropped on the window is chosen as if browsed to.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    virtual void OnClickedBtnDecrypt();
    void OnDecryptDone(std::unique_ptr<DecryptRequest> request);
    void OnChangeEbwEncrypt();
    void OnClickedChkShowPassword();

    QIcon m_hIcon;
    CEditBrowseCtrl* m_pEbwEncrypt = nullptr;
    CStatusCtrl* m_pStaticStatus = nullptr;
    QLineEdit* m_pEditPassword = nullptr;
    QPushButton* m_pBtnDecrypt = nullptr;
    QCheckBox* m_pChkShowPassword = nullptr;
    const QColor m_crNormal = QColor(0, 0, 0);
    const QColor m_crSuccess = QColor(69, 139, 0);
    const QColor m_crError = QColor(255, 0, 0);
    QColor m_crStatus = m_crNormal;
    QFont m_fontStatus;
    std::unique_ptr<CDecryptThread> m_pDecryptThread;
    // The request of the job whose answer the dialog waits for; compared, never dereferenced.
    // Answers of earlier jobs (replaced by a newer command) are told apart by it.
    const DecryptRequest* m_pCurrentRequest = nullptr;
    std::chrono::milliseconds m_stopTimeout = kStopDecryptThreadTimeout;
    // Why the current job's archive is not beside its package (the Save dialog could not show
    // that folder), told again with its outcome: the Save dialog covered it when first told.
    DetailLine m_jobNote;

private:
    void CreateControlsFromTemplate();
    void OnInitDialog();
    void SetStatusColor(const QColor& color);
    // The status line and, under it, the detail (empty: none); screen readers are told.
    void SetStatusText(const QString& text, const DetailLine& detail = {});
    bool JobRunning() const { return m_pCurrentRequest != nullptr; }
    // While a job runs, the Decrypt button is disabled and no other package can be chosen: the
    // outcome shown must belong to the package shown.
    void ShowJobRunning(bool running);
    std::unique_ptr<DecryptRequest> NewDecryptRequest(const std::string& outputPath) const;
    void OnCtlColor(const QWidget& control, QPalette& palette) const;
    bool IsInDialog(const QObject* object) const;
    bool PreTranslateMessage(const QObject* receiver, const QKeyEvent& key);
    template <class Control>
    Control* Place(Control* control, int id, const QRect& dialogUnits);

    SaveFileDialog m_saveFileDialog = RunSaveFileDialog;
    // Set from the first show until the window manager's frame is known and on the screen.
    bool m_keepFrameOnScreen = false;
    NotifyRegistration m_notify{this};  // last: answers stop arriving before anything else goes
};
