/*
 * Prints Qt strings, string lists and colours readably in failed expectations; gtest finds these
 * overloads by argument-dependent lookup, so they stay in the global namespace beside Qt's types.
 */
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <ostream>

// Lets failing expectations show Qt strings as text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* out) {
    *out << '{';
    for (const QString& text : list) {
        PrintTo(text, out);
        *out << ' ';
    }
    *out << '}';
}

inline void PrintTo(const QColor& color, std::ostream* out) {
    *out << color.name().toStdString();
}
