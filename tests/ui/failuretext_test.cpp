/*
 * Checks the Chinese text the dialog shows for failed file steps, archive entries left unverified
 * and job outcomes. Each table test builds a plain input struct, calls one text function and
 * compares the whole result with a literal. FileErrorReason() turns an errno into words,
 * VerificationText() and OutcomeText() give a line whose Text() is compared, and IsChinese() backs
 * the comparison where words are due. The errno tests first switch the message locale, so that
 * wording taken from the system would be in English and fail the comparison.
 */
#include "ui/failuretext.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>

namespace {

// True as soon as one character is of the Han script, so a text that mixes in "ZIP", "AES" or an
// entry name still passes. An empty text gives false, as does one of Latin letters or punctuation
// alone.
bool IsChinese(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.script() == QChar::Script_Han; });
}

// Fills in the code and a path only. The path is the same for each code, so a difference between
// two results comes from the code or from the writing flag.
quarn::platform::FileError ErrorWithCode(int code) {
    quarn::platform::FileError error;
    error.code = code;
    error.path = "/keys/site.zip";
    return error;
}

// Whatever the system's language, every errno a file step can give is told in the dialog's own
// Chinese words, never in the system's wording ("File name too long" under C.UTF-8).
TEST(FileErrorReasonTest, EveryErrnoOfAFileStepHasChineseWords) {
    // setlocale() returns null when the locale is not installed, and the test stops there, since
    // strerror() would otherwise answer in whatever language was set before. The setting is for
    // the whole process and is not put back.
    ASSERT_NE(std::setlocale(LC_MESSAGES, "C.UTF-8"), nullptr) << "C.UTF-8 is not installed";
    struct Case {
        int code;
        bool writing;
        const char* reason;
    };
    // The flag changes the words for some codes: ENOENT while writing means the folder is missing,
    // while reading it means the file is. EACCES and EPERM speak of write or read permission in
    // the same way.
    const Case cases[] = {
        {ENOENT, true, "文件夹不存在"},
        {ENOENT, false, "文件不存在"},
        {EACCES, true, "没有写入权限"},
        {EPERM, false, "没有读取权限"},
        {ENOTDIR, true, "路径中有一部分不是文件夹"},
        {EISDIR, true, "这是一个文件夹"},
        {ENAMETOOLONG, true, "文件名或路径太长"},
        {ELOOP, false, "路径中的符号链接过多或成环"},
        {EMFILE, false, "本程序打开的文件过多"},
        {ENFILE, false, "系统打开的文件过多"},
        {ENOSPC, true, "磁盘已满"},
        {EDQUOT, true, "超出磁盘配额"},
        {EFBIG, true, "超出文件大小限制"},
        {EOVERFLOW, false, "文件太大，无法处理"},
        {EIO, false, "磁盘读写出错"},
        {EROFS, true, "文件系统只读"},
        {EXDEV, true, "不在同一个文件系统上"},
        {ETXTBSY, true, "这是一个正在运行的程序文件"},
        {ENOMEM, false, "内存不足"},
        {EEXIST, true, "文件已存在"},
        {EBUSY, true, "文件或设备正忙"},
        {EMLINK, true, "链接数已达上限"},
        {EOPNOTSUPP, true, "文件系统不支持此操作"},
        {ESTALE, false, "网络文件已失效"},
        {ENOTCONN, false, "网络文件系统已断开"},
    };
    for (const Case& c : cases) {
        // The trace carries the system's own wording, so a failing row can be told by its errno.
        SCOPED_TRACE(std::strerror(c.code));
        const QString reason = FileErrorReason(ErrorWithCode(c.code), c.writing);
        EXPECT_EQ(reason, QString::fromUtf8(c.reason));
        EXPECT_TRUE(IsChinese(reason));
    }
}

// The fallback is the one case where the system's wording may show. EDOM and EPROTO are not in the
// table above, and the expected text is read from strerror() under the same locale, not written
// out here.
TEST(FileErrorReasonTest, OnlyAnErrnoNoTableKnowsFallsBackToTheSystemsWords) {
    ASSERT_NE(std::setlocale(LC_MESSAGES, "C.UTF-8"), nullptr) << "C.UTF-8 is not installed";
    for (int code : {EDOM, EPROTO}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(FileErrorReason(ErrorWithCode(code), true),
                  QString::fromLocal8Bit(std::strerror(code)));
    }
}

// What went unverified, as the verifier gives it: the names (the first three) and each reason
// once; an archive that could not be read at all says so; a whole one has no line.
TEST(VerificationTextTest, NamesWhatWentUnverifiedAndWhy) {
    using quarn::Outcome;
    using quarn::package::ArchiveVerdict;
    using quarn::package::UnverifiedEntry;
    // Builds a verdict from the total number of entries and the list of those that failed to
    // verify. The result stays Ok unless a row is about an archive that could not be read.
    auto verdict = [](std::size_t entries, std::vector<UnverifiedEntry> unverified,
                      Outcome result = Outcome::Ok) {
        ArchiveVerdict v;
        v.entries = entries;
        v.unverified = std::move(unverified);
        v.result = result;
        return v;
    };
    const UnverifiedEntry encrypted{"a.key", "encrypted", Outcome::EncryptedEntry};
    const UnverifiedEntry deflate64{"big.bin", "method 9", Outcome::UnsupportedMethod};
    struct Case {
        const char* name;
        ArchiveVerdict verdict;
        const char* text;
    };
    // In the row with four, the first three names are listed and the fourth, d.key, is only
    // counted as one more. Three of the four are encrypted and one has an unsupported method, so
    // two reasons follow, in the order they first occur. A repeated name is kept, as with big.bin,
    // while a repeated reason is not. The English detail, such as "method 9", does not appear.
    const Case cases[] = {
        {"every entry verified", verdict(20, {}), ""},
        {"one of two", verdict(2, {encrypted}),
         "2 个条目中有 1 个未校验：a.key（在 ZIP 归档中加密）"},
        {"the same reason once", verdict(9, {deflate64, deflate64}),
         "9 个条目中有 2 个未校验：big.bin、big.bin（使用了不支持的压缩方法）"},
        {"four, three named",
         verdict(20, {encrypted, deflate64, encrypted,
                      UnverifiedEntry{"d.key", "", Outcome::EncryptedEntry}}),
         "20 个条目中有 4 个未校验：a.key、big.bin、a.key 及另外 1 个"
         "（在 ZIP 归档中加密；使用了不支持的压缩方法）"},
        {"not read at all", verdict(0, {}, Outcome::OutOfMemory), "归档未能校验：内存不足"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DetailLine line = VerificationText(c.verdict);
        EXPECT_EQ(line.Text(), QString::fromUtf8(c.text));
        // The line is kept in parts as well as whole. The names must sit in the name part and the
        // closing bracket of the reasons in the after part, so that shortening the names leaves
        // the count and the reasons readable.
        if (!c.verdict.unverified.empty()) {
            EXPECT_TRUE(line.name.startsWith(QStringLiteral("a.key")) ||
                        line.name.startsWith(QStringLiteral("big.bin")))
                << "the names are what gives way";
            EXPECT_TRUE(line.after.endsWith(QStringLiteral("）")));
        }
    }
}

// Every outcome has a line of this program's own, whatever failure came with it: the reason is
// English and may be a log line, so none of it is shown. A stop and a code no job gives have none,
// as they have no status.
TEST(OutcomeTextTest, EveryOutcomeHasChineseWordsOfItsOwn) {
    using quarn::Outcome;
    quarn::package::Failure failure;
    failure.reason = "Use MD5 calculate the key failed: 64";
    failure.file = "/keys/site.qn";
    // The same failure with an entry named. Code 165 is tried with both: with an entry the line
    // names it, without one it speaks of some entry in the archive.
    quarn::package::Failure ofEntry = failure;
    ofEntry.entry = "a.key";
    struct Case {
        int code;
        quarn::package::Failure failure;
        const char* text;
    };
    // Codes 160 and 161 share one line. The empty rows are 0, the stop 162 and -1, which stands
    // for a code no job gives.
    const Case cases[] = {
        {0, failure, ""},
        {1, failure, "无法读取数据包或写入归档文件"},
        {2, failure, "内存或系统资源不够，无法完成解密"},
        {64, failure, "加密库中没有可用的 MD5 算法，无法由密码算出密钥"},
        {65, failure, "加密库用 MD5 由密码计算密钥时出错"},
        {66, failure, "加密库无法用 AES 解密此数据包"},
        {160, failure, "此文件不是有效的数据包"},
        {161, failure, "此文件不是有效的数据包"},
        {163, failure, "这个密码打不开此数据包"},
        {164, ofEntry, "条目 a.key 已损坏"},
        {165, ofEntry, "条目 a.key 在 ZIP 归档中加密，无法读取"},
        {165, failure, "归档中有条目在 ZIP 归档中加密，无法读取"},
        {166, ofEntry, "条目 a.key 使用了不支持的压缩方法"},
        {167, ofEntry, "条目 a.key 会被解压到目标文件夹之外"},
        {168, failure, "要写入的文件已经存在，不会被替换"},
        {162, failure, ""},
        {-1, failure, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const QString text = OutcomeText(static_cast<Outcome>(c.code), c.failure, {},
                                         "/keys/site.qn", "/keys/site.zip")
                                 .Text();
        EXPECT_EQ(text, QString::fromUtf8(c.text));
        EXPECT_FALSE(text.contains(QStringLiteral("failed")));
        // An empty text is let through here because IsChinese() is false for it; whether it ought
        // to be empty is settled by the comparison above.
        EXPECT_TRUE(text.isEmpty() || IsChinese(text)) << text.toStdString();
    }
}

}  // namespace
