/*
 * Puts four Simplified Chinese families ahead of the application font's own, which stay behind
 * them as fallbacks without duplicates; other font attributes are kept.
 */
#include "ui/dialogfont.h"

#include <QApplication>

QFont DialogFont() {
    QFont font = QApplication::font();
    QStringList families = {
        QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Source Han Sans SC"),
        QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Microsoft YaHei")};
    for (const QString& family : font.families()) {
        if (!families.contains(family)) families << family;
    }
    font.setFamilies(families);
    return font;
}
