/*
 * Turns a job's outcome and its failure record into one line for the dialog. OutcomeText chooses
 * the wording: a fixed sentence, or a helper for verification, file steps, invalid packages,
 * damage or single entries. Each helper returns a DetailLine whose middle part carries the file or
 * entry names, while a sentence without a name goes wholly into the first part. An empty line from
 * a helper means it has nothing to tell; OutcomeText then puts in a general sentence for open
 * failures and invalid packages, but passes it on for a delivered archive.
 */
#include "ui/failuretext.h"

#include <sys/stat.h>

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include "package/packageformat.h"
#include "package/statustext.h"
#include "platform/errnowords.h"

namespace {

// As many names as quarn-cli gives: enough to see what kind of entries they are.
constexpr std::size_t kUnverifiedNamesShown = 3;

// Two results have wording of their own here; any other borrows the shared status text.
QString UnverifiedReason(const quarn::package::UnverifiedEntry& entry) {
    switch (entry.result) {
        case quarn::Outcome::EncryptedEntry:
            return QStringLiteral("在 ZIP 归档中加密");
        case quarn::Outcome::UnsupportedMethod:
            return QStringLiteral("使用了不支持的压缩方法");
        default:
            return QString::fromUtf8(quarn::package::StatusText(entry.result));
    }
}

// Equal strings settle it without touching the disk. Otherwise stat follows symbolic links and the
// device and inode numbers are compared, so a link, or "./a.bin" beside "a.bin", counts as the
// same file. A path that stat cannot reach, such as an output not created yet, counts as
// different.
bool SameFile(const std::string& one, const std::string& other) {
    if (one == other) return true;
    struct stat first {
    }, second{};
    return ::stat(one.c_str(), &first) == 0 && ::stat(other.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The line under 归档已损坏: the entry whose bytes are wrong, or the archive as a whole (its
// directory broken); for a package cut short, the entry the archive ends in when its local
// headers tell, else that it ends before its directory.
DetailLine DamageText(const quarn::package::Failure& failure) {
    // Truncation is tested before the plain empty-entry case below, which would otherwise report a
    // package cut short as a broken structure.
    if (failure.cutShort && failure.entry.empty()) {
        return {QStringLiteral("数据包被截断：归档在中央目录之前结束"), {}, {}};
    }
    if (failure.cutShort) {
        return {QStringLiteral("数据包被截断：条目 "), QString::fromUtf8(failure.entry.c_str()),
                QStringLiteral(" 不完整")};
    }
    if (failure.entry.empty()) return {QStringLiteral("归档不完整或结构已损坏"), {}, {}};
    return {QStringLiteral("条目 "), QString::fromUtf8(failure.entry.c_str()),
            QStringLiteral(" 已损坏")};
}

// The entry by its name where the failure gives one, else the archive as having such an entry.
DetailLine EntryText(const quarn::package::Failure& failure, const QString& what) {
    // `what` has to read on from both openings: 使用了不支持的压缩方法 gives "条目 a.key 使用了不支持的压缩方法" with a
    // name and "归档中有条目使用了不支持的压缩方法" without one.
    if (failure.entry.empty()) return {QStringLiteral("归档中有条目") + what, {}, {}};
    return {QStringLiteral("条目 "), QString::fromUtf8(failure.entry.c_str()),
            QStringLiteral(" ") + what};
}

}  // namespace

// The flags win over error.code, in the order tested: once one is set, the errno value beside it
// is not looked at.
QString FileErrorReason(const quarn::platform::FileError& error, bool writing) {
    if (error.sharingViolation) return QStringLiteral("另一个程序正在使用此文件");
    if (error.ownedByOtherInStickyFolder)
        return QStringLiteral("文件属于其他用户，它所在的文件夹只允许其所有者替换它");
    if (error.notRegularFile) return QStringLiteral("不是普通文件");
    if (error.changedWhileRead) return QStringLiteral("读取时被修改");
    if (error.unexpectedEnd) return QStringLiteral("文件不完整，提前结束");
    switch (error.code) {
        case ENOENT:
            // A file about to be written need not exist, so ENOENT there points to its folder; on
            // reading it does so only when error.folder is set.
            return writing || error.folder ? QStringLiteral("文件夹不存在")
                                           : QStringLiteral("文件不存在");
        case EACCES:
        case EPERM:
            return writing ? QStringLiteral("没有写入权限") : QStringLiteral("没有读取权限");
        default:
            break;
    }
    // An errno may have no entry in the table, or an entry without Chinese text; both fall through
    // to strerror, whose bytes are in the locale's encoding rather than UTF-8.
    if (const quarn::platform::ErrnoWords* words = quarn::platform::WordsForErrno(error.code);
        words && words->chinese) {
        return QString::fromUtf8(words->chinese);
    }
    return QString::fromLocal8Bit(std::strerror(error.code));
}

DetailLine VerificationText(const quarn::package::ArchiveVerdict& verdict) {
    if (verdict.result != quarn::Outcome::Ok) {
        // The status text may be empty, in which case the colon before it is dropped as well.
        const QString why = QString::fromUtf8(quarn::package::StatusText(verdict.result));
        return {QStringLiteral("归档未能校验") +
                    (why.isEmpty() ? QString() : QStringLiteral("：") + why),
                {},
                {}};
    }
    const std::vector<quarn::package::UnverifiedEntry>& entries = verdict.unverified;
    if (entries.empty()) return {};
    QStringList names;
    QStringList reasons;
    // The loop runs on past the names shown, so the reasons cover every unverified entry, each
    // distinct reason once. With 5 unverified entries the first 3 are named and `more` reads " 及另外
    // 2 个"; with 3 or fewer it is empty.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i < kUnverifiedNamesShown) names << QString::fromUtf8(entries[i].name.c_str());
        const QString reason = UnverifiedReason(entries[i]);
        if (!reasons.contains(reason)) reasons << reason;
    }
    const QString more =
        entries.size() > kUnverifiedNamesShown
            ? QStringLiteral(" 及另外 %1 个").arg(entries.size() - kUnverifiedNamesShown)
            : QString();
    return {
        QStringLiteral("%1 个条目中有 %2 个未校验：").arg(verdict.entries).arg(entries.size()),
        names.join(QStringLiteral("、")),
        more + QStringLiteral("（") + reasons.join(QStringLiteral("；")) + QStringLiteral("）")};
}

DetailLine InvalidPackageText(const quarn::package::Failure& failure) {
    using Why = quarn::package::Failure::NotAPackage;
    const std::uint64_t length = failure.packageLength;
    // Used only for the subtraction below. The sentences spell out 16 bytes themselves and do not
    // follow this constant.
    constexpr std::uint64_t kHeader = quarn::package::kHeaderSize;
    QString reason;
    switch (failure.notAPackage) {
        // The empty line makes OutcomeText fall back to its general sentence.
        case Why::kNone:
            return {};
        case Why::kShorterThanMagic:
            reason = length == 0
                         ? QStringLiteral("文件是空的")
                         : QStringLiteral("文件只有 %1 字节，比 16 字节的文件头还短").arg(length);
            break;
        case Why::kWrongMagic:
            reason = QStringLiteral("文件开头没有数据包的标识，不是数据包文件");
            break;
        case Why::kShorterThanHeader:
            reason = QStringLiteral("文件头被截断：文件只有 %1 字节，文件头有 16 字节").arg(length);
            break;
        case Why::kNoPayload:
            reason = QStringLiteral("只有 16 字节的文件头，其后没有加密的数据");
            break;
        case Why::kPartialBlock:
            // Counts only what follows the header: with a 16-byte header, a file of 1000 bytes has
            // 984 bytes of data, 61 blocks and 8 bytes over. The test keeps the unsigned
            // subtraction from wrapping round to a huge number when the length is not above the
            // header size.
            reason = QStringLiteral("加密的数据有 %1 字节，不是 16 字节块的整数倍")
                         .arg(length > kHeader ? length - kHeader : 0);
            break;
        case Why::kBadPadding:
            reason = QStringLiteral("末尾的填充无效，数据包的结尾已损坏");
            break;
    }
    return {reason, {}, {}};
}

DetailLine FailureText(const quarn::package::Failure& failure, const std::string& packagePath,
                       const std::string& outputPath) {
    if (!failure.fromFileStep) return {};
    const bool writing = failure.writingOutput;
    // Both paths are file system bytes, hence decodeName, where entry names elsewhere are read as
    // UTF-8.
    const QString file = QFile::decodeName(writing ? outputPath.c_str() : packagePath.c_str());
    // The package holds its own file against the output, which would tell of another program.
    const QString reason = writing && SameFile(outputPath, packagePath)
                               ? QStringLiteral("这是正在解密的数据包本身")
                               : FileErrorReason(failure.fileError, writing);
    return {writing ? QStringLiteral("无法写入 ") : QStringLiteral("无法读取 "), file,
            QStringLiteral("：") + reason};
}

// Only some outcomes read the other arguments: `verdict` matters for Ok alone, the two paths for
// OpenFailed alone.
DetailLine OutcomeText(quarn::Outcome outcome, const quarn::package::Failure& failure,
                       const quarn::package::ArchiveVerdict& verdict,
                       const std::string& packagePath, const std::string& outputPath) {
    using quarn::Outcome;
    DetailLine line;
    switch (outcome) {
        case Outcome::Ok:
            return VerificationText(verdict);
        case Outcome::OpenFailed:
            line = FailureText(failure, packagePath, outputPath);
            // Reached when the failure does not come from a file step, so there is no path to
            // name.
            if (line.IsEmpty()) line = {QStringLiteral("无法读取数据包或写入归档文件"), {}, {}};
            return line;
        case Outcome::OutOfMemory:
            // A thread the system would not give ends here too: the words cover both.
            return {QStringLiteral("内存或系统资源不够，无法完成解密"), {}, {}};
        case Outcome::Md5InitFailed:
            return {QStringLiteral("加密库中没有可用的 MD5 算法，无法由密码算出密钥"), {}, {}};
        case Outcome::Md5Failed:
            return {QStringLiteral("加密库用 MD5 由密码计算密钥时出错"), {}, {}};
        case Outcome::AesFailed:
            return {QStringLiteral("加密库无法用 AES 解密此数据包"), {}, {}};
        case Outcome::BadHeader:
        case Outcome::BadPackage:
            line = InvalidPackageText(failure);
            if (line.IsEmpty()) line = {QStringLiteral("此文件不是有效的数据包"), {}, {}};
            return line;
        case Outcome::WrongPassword:
            return {QStringLiteral("这个密码打不开此数据包"), {}, {}};
        case Outcome::ArchiveDamaged:
            return DamageText(failure);
        case Outcome::EncryptedEntry:
            return EntryText(failure, QStringLiteral("在 ZIP 归档中加密，无法读取"));
        case Outcome::UnsupportedMethod:
            return EntryText(failure, QStringLiteral("使用了不支持的压缩方法"));
        case Outcome::UnsafeEntry:
            return EntryText(failure, QStringLiteral("会被解压到目标文件夹之外"));
        case Outcome::OutputExists:
            return {QStringLiteral("要写入的文件已经存在，不会被替换"), {}, {}};
        // Only quarn-cli asks for entries by name: the window never meets these.
        case Outcome::NoMatch:
            return EntryText(failure, QStringLiteral("不在归档中"));
        case Outcome::EntryRefused:
            return EntryText(failure, QStringLiteral("无法输出"));
        // Leaves the switch for the empty line at the end, as does a value that has no case here.
        case Outcome::Cancelled:
            break;
    }
    return {};
}
