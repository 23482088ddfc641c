#include "ui/statusctrl.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QStyle>
#include <QTextOption>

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
    if (className == QLatin1String(CStatusCtrl::staticMetaObject.className()) &&
        object->isWidgetType())
        return new CStatusAccessible(static_cast<CStatusCtrl*>(object));
    return nullptr;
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

void CStatusCtrl::SetDetail(const QString& detail) {
    if (detail == m_detail) return;
    m_detail = detail;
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

void CStatusCtrl::paintEvent(QPaintEvent* event) {
    CStaticCtrl::paintEvent(event);
    if (m_detail.isEmpty()) return;

    // The detail starts under the outcome as it was wrapped, and breaks anywhere: a long path
    // has no spaces to break at.
    int flags = QStyle::visualAlignment(layoutDirection(), alignment()) | Qt::TextWordWrap;
    const QRect outcome = fontMetrics().boundingRect(contentsRect(), flags, text());
    QRect rest = contentsRect();
    rest.setTop(text().isEmpty() ? rest.top() : outcome.bottom() + 1 + fontMetrics().descent());

    QPainter painter(this);
    painter.setFont(m_detailFont);
    painter.setPen(palette().color(QPalette::WindowText));
    QTextOption option(QStyle::visualAlignment(layoutDirection(), alignment()));
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    painter.drawText(QRectF(rest), m_detail, option);
}
