#include "ui/windowplacement.h"

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QPoint& point, std::ostream* out) {
    *out << '(' << point.x() << ", " << point.y() << ')';
}

namespace {

// A frame goes in the middle of the screen's free area; where that would put part of it off the
// screen it is pushed back on, and where it cannot fit, its title bar stays on the screen.
TEST(WindowPlacementTest, TheFrameIsCentredAndKeptOnTheScreen) {
    struct Case {
        const char* name;
        QRect available;
        QSize frame;
        QPoint expected;
    };
    const Case cases[] = {
        {"a large screen", {0, 0, 1024, 768}, {567, 446}, {228, 161}},
        {"a 640 x 480 screen", {0, 0, 640, 480}, {567, 446}, {36, 17}},
        {"below a panel", {0, 40, 640, 440}, {567, 446}, {36, 40}},
        {"the second of two screens", {1024, 0, 800, 600}, {567, 446}, {1140, 77}},
        {"a screen above the first", {0, -600, 800, 600}, {567, 446}, {116, -523}},
        {"a screen lower than the frame", {0, 0, 640, 400}, {567, 446}, {36, 0}},
        {"a screen smaller than the frame", {100, 50, 320, 240}, {567, 446}, {100, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FramePositionOnScreen(c.available, c.frame), c.expected);
    }
}

}  // namespace
