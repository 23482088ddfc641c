#include "log/text.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Text shown on a terminal can neither start a new line nor a control sequence, nor turn
// itself round.
TEST(Text, ControlsOfEveryKindAreEscaped) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"plain/名字.key", "plain/名字.key"},
        {"back\\slash", "back\\\\slash"},
        {"new\nline\ttab\x1b[31m", "new\\nline\\x09tab\\x1B[31m"},
        {"next\u0085line", "next\\u0085line"},
        {"csi\u009b31m", "csi\\u009B31m"},
        {"gpj\u202eexe.key", "gpj\\u202Eexe.key"},
        {"isolate\u2066x\u2069", "isolate\\u2066x\\u2069"},
        {"\xff\xfe", "\\xFF\\xFE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quarn::text::PrintableText(c.text), c.shown) << c.text;
    }
}

// Names and passwords are judged by these: a sequence that decodes to something other than one
// Unicode character must never count as UTF-8.
TEST(Text, OnlyShortestFormsOfUnicodeCharactersAreUtf8) {
    struct Case {
        const char* bytes;
        bool utf8;
    };
    const Case cases[] = {
        {"", true},
        {"ascii", true},
        {"\xE5\xAF\x86", true},       // 密
        {"\xF0\x9F\x94\x91", true},   // U+1F511
        {"\xC0\xAF", false},          // "/" overlong
        {"\xE0\x80\xAF", false},      // "/" overlong in three bytes
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xE5\xAF", false},          // cut short
        {"\xE5\x41\x86", false},      // a continuation byte missing
        {"\x80", false},              // a continuation byte alone
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quarn::text::IsValidUtf8(c.bytes), c.utf8) << c.bytes;
    }
    std::uint32_t code = 0;
    EXPECT_EQ(quarn::text::NextCharacter("\xE5\xAF\x86", 0, code), 3u);
    EXPECT_EQ(code, 0x5BC6u);
}

}  // namespace
