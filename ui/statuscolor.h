#pragma once

#include <QColor>
#include <QPalette>

// How much two colours stand apart for the eye, as WCAG measures it: from 1 (the same) to 21
// (black on white).
[[nodiscard]] double ContrastRatio(const QColor& one, const QColor& other);

// The colour the status text is drawn in, on the window `palette` describes. On a window where
// black reads well (the default light theme) each colour is drawn exactly as given. On a dark
// one, the normal colour is the theme's own text colour, and the others are lightened, keeping
// their hue, only as far as text needs to stand out from the window: 4.5:1.
[[nodiscard]] QColor ReadableStatusColor(const QColor& status, const QColor& normal,
                                         const QPalette& palette);
