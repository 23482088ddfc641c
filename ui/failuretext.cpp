#include "ui/failuretext.h"

#include <sys/stat.h>

#include <QFile>

#include <cerrno>
#include <cstring>

#include "platform/errnowords.h"

namespace {

bool SameFile(const std::string& one, const std::string& other) {
    if (one == other) return true;
    struct stat first {
    }, second{};
    return ::stat(one.c_str(), &first) == 0 && ::stat(other.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

QString FileErrorReason(const quarn::platform::FileError& error, bool writing) {
    if (error.sharingViolation) return QStringLiteral("另一个程序正在使用此文件");
    if (error.ownedByOtherInStickyFolder)
        return QStringLiteral("文件属于其他用户，它所在的文件夹只允许其所有者替换它");
    if (error.notRegularFile) return QStringLiteral("不是普通文件");
    if (error.changedWhileRead) return QStringLiteral("读取时被修改");
    if (error.unexpectedEnd) return QStringLiteral("文件不完整，提前结束");
    switch (error.code) {
        case ENOENT:
            return writing || error.folder ? QStringLiteral("文件夹不存在")
                                           : QStringLiteral("文件不存在");
        case EACCES:
        case EPERM:
            return writing ? QStringLiteral("没有写入权限") : QStringLiteral("没有读取权限");
        default:
            break;
    }
    if (const quarn::platform::ErrnoWords* words = quarn::platform::WordsForErrno(error.code);
        words && words->chinese) {
        return QString::fromUtf8(words->chinese);
    }
    return QString::fromLocal8Bit(std::strerror(error.code));
}

DetailLine FailureText(const quarn::package::Failure& failure, const std::string& packagePath,
                       const std::string& outputPath) {
    if (!failure.fromFileStep) return {};
    const bool writing = failure.writingOutput;
    const QString file = QFile::decodeName(writing ? outputPath.c_str() : packagePath.c_str());
    // The package holds its own file against the output, which would tell of another program.
    const QString reason = writing && SameFile(outputPath, packagePath)
                               ? QStringLiteral("这是正在解密的数据包本身")
                               : FileErrorReason(failure.fileError, writing);
    return {writing ? QStringLiteral("无法写入 ") : QStringLiteral("无法读取 "), file,
            QStringLiteral("：") + reason};
}
