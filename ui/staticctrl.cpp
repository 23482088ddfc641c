/*
 * Draws a label's text directly, asking the handler, if one is set, for colours on every paint.
 */
#include "ui/staticctrl.h"

#include <QPainter>
#include <QStyle>

CStaticCtrl::CStaticCtrl(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
}

void CStaticCtrl::paintEvent(QPaintEvent* /*event*/) {
    // A local copy, so what the handler changes holds for this paint only.
    QPalette colors = palette();
    if (m_onCtlColor) m_onCtlColor(*this, colors);

    int flags = QStyle::visualAlignment(layoutDirection(), alignment());
    if (wordWrap()) flags |= Qt::TextWordWrap;
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), flags, colors, isEnabled(), text(),
                          foregroundRole());
}
