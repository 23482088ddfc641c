#include "ui/editbrowsectrl.h"

#include <QKeyEvent>
#include <QStyle>
#include <QToolButton>

CEditBrowseCtrl::CEditBrowseCtrl(QWidget* parent)
    : QLineEdit(parent), m_pBtnBrowse(new QToolButton(this)) {
    m_pBtnBrowse->setText(QStringLiteral("..."));
    m_pBtnBrowse->setFocusPolicy(Qt::NoFocus);  // one tab stop for the whole control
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

void CEditBrowseCtrl::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    PlaceBrowseButton();
}

void CEditBrowseCtrl::keyPressEvent(QKeyEvent* event) {
    const bool altDown = event->key() == Qt::Key_Down && event->modifiers() == Qt::AltModifier;
    const bool f4 = event->key() == Qt::Key_F4 && event->modifiers() == Qt::NoModifier;
    if (!m_pBtnBrowse->isHidden() && (altDown || f4)) {
        OnBrowse();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void CEditBrowseCtrl::OnBrowse() {
    const std::optional<QString> chosen = m_openFileDialog(this, m_filter, text());
    if (chosen && *chosen != text()) setText(*chosen);
    setFocus(Qt::OtherFocusReason);
}

void CEditBrowseCtrl::PlaceBrowseButton() {
    if (m_pBtnBrowse->isHidden()) return;
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    const int height = this->height() - 2 * frame;
    const int width = std::max(height, fontMetrics().horizontalAdvance(m_pBtnBrowse->text()) + 8);
    m_pBtnBrowse->setGeometry(this->width() - frame - width, frame, width, height);
    setTextMargins(0, 0, width, 0);
}
