#include "package/archivename.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <clocale>

namespace {

// Makes a locale current on this thread while it lives; ok() is false where it is not installed.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* name) : locale_(::newlocale(LC_ALL_MASK, name, nullptr)) {
        if (locale_ != nullptr) previous_ = ::uselocale(locale_);
    }
    ~ScopedLocale() {
        if (locale_ == nullptr) return;
        ::uselocale(previous_);
        ::freelocale(locale_);
    }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool ok() const { return locale_ != nullptr; }

private:
    locale_t locale_;
    locale_t previous_ = nullptr;
};

struct NameCase {
    const char* path;
    const char* expected;
};

void ExpectProposedNames(const char* localeName, std::initializer_list<NameCase> cases) {
    ScopedLocale locale(localeName);
    // A missing locale fails: scripts/setup.sh generates every one these tests need.
    if (!locale.ok()) FAIL() << localeName << " is not installed (scripts/setup.sh makes it)";
    for (const NameCase& c : cases) {
        EXPECT_EQ(quarn::package::ProposeArchiveName(c.path), c.expected)
            << localeName << ": " << c.path;
    }
}

TEST(ProposeArchiveName, DropsTheLastExtensionOfTheFileName) {
    ExpectProposedNames("C.UTF-8", {
                                       {"/keys/site.qn", "site.zip"},
                                       {"/keys/site.old.qn", "site.old.zip"},
                                       {"/keys/site.", "site.zip"},
                                       {"/keys/密钥包.qn", "密钥包.zip"},
                                       {"/keys/site", ""},    // no dot
                                       {"/keys.d/site", ""},  // the only dot is in a folder name
                                       {"/keys/.qn", ""},     // a dot and an extension only
                                       {"site.qn", ""},       // no folder part
                                   });
}

// Names as a Chinese system stores them: "乗俓" (81 5C 81 5C in GBK) ends each character in the
// byte of a backslash, "数据" (CA FD BE DD) is plain two-byte text, and a four-byte GB18030
// character (81 30 81 30) has ASCII digits inside it.
TEST(ProposeArchiveName, ReadsChineseNamesInTheLocalesEncoding) {
    for (const char* locale : {"zh_CN.GB18030", "zh_CN.GBK"}) {
        ExpectProposedNames(locale,
                            {
                                {"/keys/\x81\x5C\x81\x5C.qn", "\x81\x5C\x81\x5C.zip"},
                                {"/\xCA\xFD\xBE\xDD/\xCA\xFD.\xBE\xDD.qn", "\xCA\xFD.\xBE\xDD.zip"},
                                {"/\xCA\xFD.\xBE\xDD/\x81\x5C", ""},
                                {"/keys/\xCA\xFD", ""},
                            });
    }
    ExpectProposedNames("zh_CN.GB18030", {{"/k/\x81\x30\x81\x30.qn", "\x81\x30\x81\x30.zip"}});
}

// Bytes that are no character in the locale's encoding (a name made under another locale) each
// stand for themselves; the separators around them are still found.
TEST(ProposeArchiveName, BytesThatAreNoCharacterStandForThemselves) {
    ExpectProposedNames("C.UTF-8", {
                                       {"/keys/\xFF\xFE.qn", "\xFF\xFE.zip"},
                                       {"/keys/\xE5\xAF.qn", "\xE5\xAF.zip"},  // cut short
                                       {"/keys/\xCA\xFD.qn", "\xCA\xFD.zip"},  // GBK in UTF-8
                                       {"/\xE5/site", ""},
                                   });
    ExpectProposedNames("zh_CN.GB18030", {{"/keys/site\x81.qn", "site\x81.zip"},
                                          {"/keys/\xE5\xAF\x86.qn", "\xE5\xAF\x86.zip"}});
}

}  // namespace
