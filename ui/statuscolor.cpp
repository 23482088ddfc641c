/*
 * Chooses a status colour that can be read on the palette's window colour. If the normal colour
 * already stands out there, colours pass unchanged; otherwise the theme's text colour replaces the
 * normal one, and others are lightened by bisection until ContrastRatio is high enough.
 */
#include "ui/statuscolor.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTextContrast = 4.5;

double LinearChannel(int channel) {
    const double value = channel / 255.0;
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double RelativeLuminance(const QColor& color) {
    const QColor rgb = color.toRgb();
    return 0.2126 * LinearChannel(rgb.red()) + 0.7152 * LinearChannel(rgb.green()) +
           0.0722 * LinearChannel(rgb.blue());
}

// `color` moved toward white by `amount` (0: as it is, 1: white); its hue stays.
QColor TowardWhite(const QColor& color, double amount) {
    auto channel = [amount](int value) {
        // For example, 100 moved by 0.5 is 177.5, rounded to 178.
        return static_cast<int>(std::lround(value + amount * (255 - value)));
    };
    return QColor(channel(color.red()), channel(color.green()), channel(color.blue()));
}

// The least lightening of `color` that stands out from `window` as text must; white where
// nothing less does.
QColor LightenedUntilReadable(const QColor& color, const QColor& window) {
    if (ContrastRatio(color, window) >= kTextContrast) return color;
    double tooLittle = 0;
    double enough = 1;
    // Each step halves the range, down to 1/65536 after 16. White is the untested upper end, so it
    // comes back when no tried amount passes.
    for (int step = 0; step < 16; ++step) {
        const double amount = (tooLittle + enough) / 2;
        if (ContrastRatio(TowardWhite(color, amount), window) >= kTextContrast)
            enough = amount;
        else
            tooLittle = amount;
    }
    return TowardWhite(color, enough);
}

}  // namespace

double ContrastRatio(const QColor& one, const QColor& other) {
    const double first = RelativeLuminance(one);
    const double second = RelativeLuminance(other);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor ReadableStatusColor(const QColor& status, const QColor& normal, const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    // The window is judged by the normal colour, so status passes here whatever its own contrast.
    if (ContrastRatio(normal, window) >= kTextContrast) return status;
    if (status == normal) return palette.color(QPalette::WindowText);
    return LightenedUntilReadable(status, window);
}
