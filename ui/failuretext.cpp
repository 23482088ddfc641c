#include "ui/failuretext.h"

#include <sys/stat.h>

#include <QFile>

#include <cerrno>
#include <cstring>

namespace {

struct ErrnoReason {
    int code;
    const char* reason;
};

// What a file step (open, read, write, sync, link or rename, lock) can hear from the system, for
// files on local disks, removable media and network shares alike. Missing files and refused
// access are worded by direction, in FileErrorReason.
constexpr ErrnoReason kErrnoReasons[] = {
    {ENOTDIR, "路径中有一部分不是文件夹"},
    {EROFS, "文件系统只读"},
    {ENOSPC, "磁盘已满"},
    {EDQUOT, "超出磁盘配额"},
    {EFBIG, "超出文件大小限制"},
    {EOVERFLOW, "文件太大，无法处理"},
    {EISDIR, "这是一个文件夹"},
    {EEXIST, "文件已存在"},
    {ENOTEMPTY, "文件夹不是空的"},
    {EIO, "磁盘读写出错"},
    {ENAMETOOLONG, "文件名或路径太长"},
    {ELOOP, "路径中的符号链接过多或成环"},
    {EMFILE, "本程序打开的文件过多"},
    {ENFILE, "系统打开的文件过多"},
    {ENOMEM, "内存不足"},
    {EXDEV, "不在同一个文件系统上"},
    {EMLINK, "链接数已达上限"},
    {ETXTBSY, "这是一个正在运行的程序文件"},
    {EBUSY, "文件或设备正忙"},
    {EAGAIN, "暂时无法访问，请稍后再试"},
    {EINTR, "操作被中断"},
    {ENOLCK, "无法锁定文件"},
    {ENXIO, "设备不存在"},
    {ENODEV, "设备不存在"},
    {EOPNOTSUPP, "文件系统不支持此操作"},
    {ENOSYS, "文件系统不支持此操作"},
    {EINVAL, "文件系统不接受此名称或操作"},  // a name vfat refuses, an unsupported step
    {ESTALE, "网络文件已失效"},
    {ENOTCONN, "网络文件系统已断开"},
    {ETIMEDOUT, "网络文件系统连接超时"},
    {EHOSTDOWN, "网络文件系统所在的主机已关闭"},
};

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
    for (const ErrnoReason& known : kErrnoReasons) {
        if (known.code == error.code) return QString::fromUtf8(known.reason);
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
