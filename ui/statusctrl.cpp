/*
 * Draws the outcome through CStaticCtrl and the detail below it, and exposes both to screen
 * readers. SetDetail stores the detail, notifies assistive technologies and asks for a repaint;
 * paintEvent then draws what ShownDetail returns inside DetailRect. Fitting and drawing share
 * LayOutDetail and the same font, so the text is drawn in the lines it was measured in.
 */
#include "ui/statusctrl.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>
#include <QtMath>

namespace {

class CStatusAccessible : public QAccessibleWidget {
public:
    explicit CStatusAccessible(CStatusCtrl* status)
        : QAccessibleWidget(status, QAccessible::Notification) {}

    QString text(QAccessible::Text kind) const override {
        const auto* status = static_cast<const CStatusCtrl*>(widget());
        switch (kind) {
            case QAccessible::Name:
                return status->text();
            case QAccessible::Description:
                return status->Detail();
            default:
                return QAccessibleWidget::text(kind);
        }
    }
};

QAccessibleInterface* StatusAccessibleFactory(const QString& className, QObject* object) {
    // Qt also asks with the names of base classes, so only an exact match is answered; null leaves
    // the object to other factories.
    if (className == QLatin1String(CStatusCtrl::staticMetaObject.className()) &&
        object->isWidgetType())
        return new CStatusAccessible(static_cast<CStatusCtrl*>(object));
    return nullptr;
}

// Lays the detail out in lines of `width`, broken between words or, within a path that has no
// spaces, anywhere; returns the height of the lines.
int LayOutDetail(QTextLayout& layout, int width) {
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return qCeil(height);
}

// The line with only `kept` characters of its name, from its two ends, around an ellipsis; a
// character of two UTF-16 units is kept whole or not at all.
QString WithNameCut(const DetailLine& detail, qsizetype kept) {
    // The head gets the odd character: kept 5 takes 3 from the front and 2 from the back.
    QString head = detail.name.left(kept - kept / 2);
    QString tail = detail.name.right(kept / 2);
    // Half a surrogate pair at a cut is dropped, so up to two units fewer than kept may remain.
    if (!head.isEmpty() && head.back().isHighSurrogate()) head.chop(1);
    if (!tail.isEmpty() && tail.front().isLowSurrogate()) tail.remove(0, 1);
    return detail.before + head + QStringLiteral("…") + tail + detail.after;
}

}  // namespace

void InstallStatusAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(StatusAccessibleFactory);
        return true;
    }();
    (void)installed;
}

CStatusCtrl::CStatusCtrl(const QString& text, QWidget* parent) : CStaticCtrl(text, parent) {
    InstallStatusAccessibility();
}

void CStatusCtrl::SetDetail(const DetailLine& detail) {
    if (detail.Text() == m_detail.Text()) return;
    m_detail = detail;
    setToolTip(detail.Text());
    // Sent after m_detail is set, so a reader that asks at once gets the new description.
    QAccessibleEvent event(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
    update();
}

void CStatusCtrl::SetDetailFont(const QFont& font) {
    m_detailFont = font;
    update();
}

void CStatusCtrl::Announce() {
    QAccessibleEvent event(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&event);
}

QRect CStatusCtrl::DetailRect() const {
    const int flags = QStyle::visualAlignment(layoutDirection(), alignment()) | Qt::TextWordWrap;
    const QRect outcome = fontMetrics().boundingRect(contentsRect(), flags, text());
    QRect rest = contentsRect();
    // bottom() is the last row inside the rectangle, hence the + 1; the descent adds a gap. An
    // outcome ending at row 39 with a descent of 5 puts the detail at row 45.
    rest.setTop(text().isEmpty() ? rest.top() : outcome.bottom() + 1 + fontMetrics().descent());
    return rest;
}

bool CStatusCtrl::DetailFits(const QString& text) const {
    const QRect rest = DetailRect();
    QTextLayout layout(text, m_detailFont, this);
    return LayOutDetail(layout, rest.width()) <= rest.height();
}

QString CStatusCtrl::ShownDetail() const {
    const QString whole = m_detail.Text();
    if (m_detail.name.isEmpty() || DetailFits(whole)) return whole;
    // The most of the name that fits, kept from both of its ends.
    qsizetype fitting = 0;
    qsizetype tooMany = m_detail.name.size();
    // fitting has passed the test or is 0; tooMany has failed it. With a name of 10 of which 6
    // fit, kept goes 5, 7, 6 and the loop ends at 6. The 0 is never tested, so even that line may
    // be too tall, and paintEvent clips it.
    while (tooMany - fitting > 1) {
        const qsizetype kept = fitting + (tooMany - fitting) / 2;
        if (DetailFits(WithNameCut(m_detail, kept)))
            fitting = kept;
        else
            tooMany = kept;
    }
    return WithNameCut(m_detail, fitting);
}

void CStatusCtrl::paintEvent(QPaintEvent* event) {
    // The base call's painter is gone when it returns, so another can be opened on the widget
    // below.
    CStaticCtrl::paintEvent(event);
    if (m_detail.IsEmpty()) return;

    const QRect rest = DetailRect();
    QTextLayout layout(ShownDetail(), m_detailFont, this);
    LayOutDetail(layout, rest.width());
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setClipRect(rest);
    layout.draw(&painter, rest.topLeft());
}
