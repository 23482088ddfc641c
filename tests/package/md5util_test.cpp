/*
 * Checks the MD5 helpers against fixed digests and under injected library failures. The digest
 * tests compare lowercase hex text, so a mismatch prints readably. The failure test runs both
 * entry points through both faults and looks at the result code, the bytes left in the digest
 * buffer and the single line logged.
 */
#include "package/md5util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "package/cryptofaults.h"
#include "package/outcome.h"
#include "tests/support/logcapture.h"
#include "tests/support/outcomes.h"

namespace {

std::string Hex(const unsigned char* digest) {
    std::string text;
    // Two hex digits and the terminating zero that snprintf writes; 16 bytes give 32 characters.
    char byte[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", digest[i]);
        text += byte;
    }
    return text;
}

std::string HexOfStr(std::string_view text) {
    unsigned char digest[16]{};
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(CMD5Util::CalcStr(text, digest), Outcome::Ok);
    return Hex(digest);
}

}  // namespace

TEST(CMD5Util, CalcStrDigestsUpToTheFirstZeroByte) {
    // The length 7 is spelled out for "abc\0def" because a string_view built from the bare literal
    // would itself stop at the zero, and the case would no longer test CalcStr. Its expected
    // digest is that of "abc".
    const std::pair<std::string_view, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {std::string_view("abc\0def", 7), "900150983cd24fb0d6963f7d28e17f72"},
        // "密码" in code page 936: two bytes a character, digested as they are.
        {"\xC3\xDC\xC2\xEB", "d2293e30f0c964c5f6242486aa8a483c"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(HexOfStr(text), expected);
    EXPECT_NE(HexOfStr("Password"), HexOfStr("password"));
}

TEST(CMD5Util, CalcDataDigestsZeroBytesLikeAnyOther) {
    unsigned char digest[16]{};
    // Length 3 ends just before the zero byte and gives the digest of "abc"; length 5 takes in the
    // zero and the 'd', so the digest must change. Length 0 gives the digest of empty input.
    const unsigned char data[] = {'a', 'b', 'c', 0, 'd'};
    EXPECT_EQ(CMD5Util::CalcData(data, 3, digest), Outcome::Ok);
    EXPECT_EQ(Hex(digest), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(CMD5Util::CalcData(data, 5, digest), Outcome::Ok);
    EXPECT_NE(Hex(digest), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(CMD5Util::CalcData(data, 0, digest), Outcome::Ok);
    EXPECT_EQ(Hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

// A refused context leaves the digest as it was (64); a digest that fails once computed is
// wiped, never taken for a digest (65). Either is logged.
TEST(CMD5Util, FailuresOfTheLibraryLogTheirCodes) {
    struct Call {
        const char* function;
        Outcome (*call)(unsigned char*);
    };
    // Lambdas without captures convert to plain function pointers, which lets both signatures
    // share one table.
    const Call calls[] = {
        {"CMD5Util::CalcStr", [](unsigned char* d) { return CMD5Util::CalcStr("pw", d); }},
        {"CMD5Util::CalcData", [](unsigned char* d) { return CMD5Util::CalcData("pw", 2, d); }},
    };
    struct Failure {
        void (*arrange)();
        Outcome result;
        unsigned char left;  // every byte of the digest afterwards
        const char* line;
    };
    const Failure failures[] = {
        {[] { quarn::package::faults::FailDigestSetUp(1); }, Outcome::Md5InitFailed, 0xAA,
         "MD5 library init failed!"},
        {[] { quarn::package::faults::FailDigest(1); }, Outcome::Md5Failed, 0,
         "MD5 digest failed!"},
    };
    for (const Call& c : calls) {
        for (const Failure& f : failures) {
            SCOPED_TRACE(std::string(c.function) + ": " + f.line);
            // A new capture for each pair, so the count of one line below covers this call alone.
            quarn::testsupport::LogCapture capture;
            unsigned char digest[16];
            // A fill that is neither zero nor left to chance tells the two outcomes apart: 16
            // bytes of 0xAA mean untouched, 16 zeros mean wiped.
            std::fill(std::begin(digest), std::end(digest), 0xAA);
            f.arrange();
            EXPECT_EQ(c.call(digest), f.result);
            EXPECT_EQ(std::count(std::begin(digest), std::end(digest), f.left), 16);
            auto lines = capture.Lines();
            ASSERT_EQ(lines.size(), 1u);
            // Only the file name and the end of the line are compared; what stands between them,
            // such as a source position, may change freely.
            EXPECT_NE(lines[0].find("md5util.cpp:"), std::string::npos);
            EXPECT_TRUE(
                lines[0].ends_with(std::string(":") + c.function + "():ERROR:" + f.line + "\n\n"))
                << lines[0];
        }
    }
}
