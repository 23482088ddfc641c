#pragma once

#include <QColor>

#include <cstdint>

// A colour as the dialog stores it: 0x00BBGGRR, red in the lowest byte.
using COLORREF = std::uint32_t;

inline QColor ToQColor(COLORREF color) {
    return QColor(static_cast<int>(color & 0xFFu), static_cast<int>((color >> 8) & 0xFFu),
                  static_cast<int>((color >> 16) & 0xFFu));
}
