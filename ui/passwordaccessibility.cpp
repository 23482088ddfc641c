#include "ui/passwordaccessibility.h"

#include <QAccessible>
#include <QLineEdit>

namespace {

QAccessible::UpdateHandler g_next = nullptr;

bool IsHiddenTextField(QObject* object) {
    const auto* field = qobject_cast<const QLineEdit*>(object);
    return field != nullptr && field->echoMode() != QLineEdit::Normal;
}

bool CarriesText(QAccessible::Event type) {
    return type == QAccessible::TextInserted || type == QAccessible::TextRemoved ||
           type == QAccessible::TextUpdated || type == QAccessible::ValueChanged;
}

void FilterPasswordEvents(QAccessibleEvent* event) {
    if (CarriesText(event->type()) && IsHiddenTextField(event->object())) return;
    if (g_next != nullptr) {
        g_next(event);
        return;
    }
    // The toolkit had already applied a table's model change to its accessibility cache before
    // calling the handler, and its bus bridge sends nothing for one: handing it on again would
    // apply it twice.
    if (event->type() == QAccessible::TableModelChanged) return;
    // With no handler installed, the toolkit hands the event to the platform's bridge.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(FilterPasswordEvents);
}

}  // namespace

void InstallPasswordEventFilter() {
    QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(FilterPasswordEvents);
    if (current != FilterPasswordEvents) g_next = current;
}
