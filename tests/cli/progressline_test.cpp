// The figures of quarn-cli's progress line, and how the line gives way on a narrow terminal.

#include "cli/progressline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using quarn::cli::DisplayColumns;
using quarn::cli::FormatBytes;
using quarn::cli::FormatRate;
using quarn::cli::FormatTimeLeft;
using quarn::cli::ProgressText;

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * 1024;
constexpr std::uint64_t kGiB = kMiB * 1024;

TEST(ProgressFigures, BytesAndRatesInBinaryUnits) {
    struct Case {
        std::uint64_t bytes;
        const char* shown;
    };
    const Case sizes[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        // 1023.96 KiB rounds to the next unit, not to "1024.0 KiB".
        {1023 * kKiB + 983, "1.0 MiB"},
        {12 * kGiB / 10, "1.2 GiB"},
        {10 * kGiB, "10.0 GiB"},
        {UINT64_MAX, "16.0 EiB"},
    };
    for (const Case& c : sizes)
        EXPECT_EQ(FormatBytes(c.bytes), c.shown) << c.bytes;

    struct Rate {
        double bytesPerSecond;
        const char* shown;
    };
    const Rate rates[] = {
        {0, "0 B/s"},
        {512.4, "512 B/s"},
        {1023.7, "1.0 KiB/s"},
        {1.5 * kKiB, "1.5 KiB/s"},
        {9.96 * kMiB, "10 MiB/s"},
        {85.3 * kMiB, "85 MiB/s"},
        {1023.6 * kMiB, "1.0 GiB/s"},
    };
    for (const Rate& r : rates)
        EXPECT_EQ(FormatRate(r.bytesPerSecond), r.shown) << r.bytesPerSecond;
}

TEST(ProgressFigures, TimeLeftAtTheRateSoFar) {
    struct Case {
        std::uint64_t done;
        std::uint64_t total;
        double seconds;
        const char* shown;
    };
    const Case cases[] = {
        {0, 100, 5, "--"},   // nothing read yet: no rate
        {50, 100, 0, "--"},  // no time gone: no rate
        {50, 100, 10, "0:10"},
        {1, 3, 0.5, "0:01"},  // a part of a second left is a second
        {kGiB, 10 * kGiB, 12.5, "1:53"},
        {1, 2, 3723, "1:02:03"},
        {1, 1000, 400, "--"},  // 111 hours: no estimate worth showing
        {100, 100, 5, "--"},   // all counted, the job still finishing
        {120, 100, 5, "--"},   // more than the total counted
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatTimeLeft(c.done, c.total, c.seconds), c.shown)
            << c.done << " of " << c.total << " after " << c.seconds << " s";
    }
}

// The line keeps to one row of the terminal: with less room the prefix goes, then all but the
// share done, then everything.
TEST(ProgressFigures, LineGivesWayOnANarrowTerminal) {
    const std::string prefix = "正在解密，请稍候...";
    const std::string figures = " 15% (1.5 GiB / 10.0 GiB, 123 MiB/s, 1:11 left)";
    const std::string full = prefix + " " + figures;
    struct Case {
        int columns;
        std::string shown;
    };
    const Case cases[] = {
        {0, full},                                   // width unknown
        {80, full},    {68, full},   {67, figures},  // the full line would fill the last column
        {48, figures}, {47, " 15%"}, {5, " 15%"},   {4, ""},
    };
    ASSERT_EQ(DisplayColumns(full), 67);
    for (const Case& c : cases) {
        EXPECT_EQ(ProgressText(prefix, 3 * kGiB / 2, 10 * kGiB, 12.5, c.columns), c.shown)
            << c.columns;
    }

    // More read than the package holds (a reader that reads some bytes twice): never over 100%.
    EXPECT_EQ(ProgressText(prefix, 12 * kGiB, 10 * kGiB, 100, 0),
              prefix + " 100% (10.0 GiB / 10.0 GiB, 102 MiB/s, -- left)");
}

TEST(ProgressFigures, WideCharactersTakeTwoColumns) {
    EXPECT_EQ(DisplayColumns("正在解密，请稍候..."), 19);
    EXPECT_EQ(DisplayColumns("1.2 GiB"), 7);
    EXPECT_EQ(DisplayColumns("\xff"), 1);  // a byte that is no character still takes a column
}

}  // namespace
