/*
 * Keeps a line edit, the button laid over its right end and an optional byte path in step. The
 * button starts hidden, and until EnableFileBrowseButton shows it, the browse keys and the button
 * layout stay off too. Click and keys both end in OnBrowse, which either replaces the text or
 * takes the focus back and emits browseDismissed.
 */
#include "ui/editbrowsectrl.h"

#include <QFile>
#include <QKeyEvent>
#include <QStyle>
#include <QToolButton>

CEditBrowseCtrl::CEditBrowseCtrl(QWidget* parent)
    : QLineEdit(parent), m_pBtnBrowse(new QToolButton(this)) {
    m_pBtnBrowse->setText(QStringLiteral("..."));
    // Reached with Tab like any button, but a click leaves the focus where it was.
    m_pBtnBrowse->setFocusPolicy(Qt::TabFocus);
    m_pBtnBrowse->setAccessibleName(QStringLiteral("浏览"));
    m_pBtnBrowse->setAccessibleDescription(
        QStringLiteral("选择数据包文件；在密钥包字段中也可按 F4 或 Alt+↓"));
    m_pBtnBrowse->setToolTip(QStringLiteral("浏览 (F4)"));
    m_pBtnBrowse->setCursor(Qt::ArrowCursor);
    m_pBtnBrowse->hide();
    connect(m_pBtnBrowse, &QToolButton::clicked, this, &CEditBrowseCtrl::OnBrowse);
}

void CEditBrowseCtrl::EnableFileBrowseButton(const QString& filter) {
    m_filter = ToQtFileFilter(filter);
    m_pBtnBrowse->show();
    PlaceBrowseButton();
}

void CEditBrowseCtrl::SetOpenFileDialog(OpenFileDialog openFileDialog) {
    m_openFileDialog = std::move(openFileDialog);
}

void CEditBrowseCtrl::SetBrowseEnabled(bool enabled) {
    m_pBtnBrowse->setEnabled(enabled);
}

void CEditBrowseCtrl::SetPath(const QByteArray& path) {
    // Stored before setText, so a textChanged handler that calls Path() already gets these exact
    // bytes.
    m_path = path;
    setText(QFile::decodeName(path));
}

QByteArray CEditBrowseCtrl::Path() const {
    // Typing never clears m_path; this comparison notices the edit instead, and the text is then
    // encoded afresh.
    if (!m_path.isEmpty() && QFile::decodeName(m_path) == text()) return m_path;
    return QFile::encodeName(text());
}

void CEditBrowseCtrl::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    PlaceBrowseButton();
}

void CEditBrowseCtrl::keyPressEvent(QKeyEvent* event) {
    const bool altDown = event->key() == Qt::Key_Down && event->modifiers() == Qt::AltModifier;
    const bool f4 = event->key() == Qt::Key_F4 && event->modifiers() == Qt::NoModifier;
    if (!m_pBtnBrowse->isHidden() && (altDown || f4)) {
        // The key is swallowed while browsing is disabled, rather than passed on to QLineEdit.
        if (!m_pBtnBrowse->isEnabled()) return;
        OnBrowse();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void CEditBrowseCtrl::OnBrowse() {
    const std::optional<QString> chosen = m_openFileDialog(this, m_filter, text());
    if (chosen && *chosen != text()) {
        // After an edit, the chosen name may decode like the older bytes, and Path() would then
        // return those.
        m_path.clear();
        setText(*chosen);
        return;
    }
    setFocus(Qt::OtherFocusReason);
    emit browseDismissed();
}

void CEditBrowseCtrl::PlaceBrowseButton() {
    if (m_pBtnBrowse->isHidden()) return;
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    const int height = this->height() - 2 * frame;
    // At least square: a height of 20 with dots 9 wide gives max(20, 17) = 20.
    const int width = std::max(height, fontMetrics().horizontalAdvance(m_pBtnBrowse->text()) + 8);
    m_pBtnBrowse->setGeometry(this->width() - frame - width, frame, width, height);
    setTextMargins(0, 0, width, 0);
}
