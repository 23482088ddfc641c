#include "platform/errnowords.h"

#include <cerrno>

namespace quarn::platform {
namespace {

// What a file step (open, read, write, sync, link or rename, lock) can hear from the system, for
// files on local disks, removable media and network shares alike. A missing file and refused
// access have no Chinese here: the dialog words them by direction (reading or writing).
constexpr ErrnoWords kErrnoWords[] = {
    {ENOENT, "%s was not found.", nullptr},
    {ENOTDIR, "%s was not found.", "路径中有一部分不是文件夹"},
    {EACCES, "Access to %s was denied.", nullptr},
    {EPERM, "Access to %s was denied.", nullptr},
    // Not a permission: no owner or mode would let it be written.
    {EROFS, "%s is on a read-only file system.", "文件系统只读"},
    {EISDIR, "%s is a directory.", "这是一个文件夹"},
    {ENOSPC, "There is not enough space on the disk to write %s.", "磁盘已满"},
    {EDQUOT, "There is not enough space on the disk to write %s.", "超出磁盘配额"},
    {EFBIG, "%s would exceed the file size limit.", "超出文件大小限制"},
    {EEXIST, "%s already exists.", "文件已存在"},
    {EIO, "A hardware I/O error was reported while accessing %s.", "磁盘读写出错"},
    {EOVERFLOW, nullptr, "文件太大，无法处理"},
    {ENOTEMPTY, nullptr, "文件夹不是空的"},
    {ENAMETOOLONG, nullptr, "文件名或路径太长"},
    {ELOOP, nullptr, "路径中的符号链接过多或成环"},
    {EMFILE, nullptr, "本程序打开的文件过多"},
    {ENFILE, nullptr, "系统打开的文件过多"},
    {ENOMEM, nullptr, "内存不足"},
    {EXDEV, nullptr, "不在同一个文件系统上"},
    {EMLINK, nullptr, "链接数已达上限"},
    {ETXTBSY, nullptr, "这是一个正在运行的程序文件"},
    {EBUSY, nullptr, "文件或设备正忙"},
    {EAGAIN, nullptr, "暂时无法访问，请稍后再试"},
    {EINTR, nullptr, "操作被中断"},
    {ENOLCK, nullptr, "无法锁定文件"},
    {ENXIO, nullptr, "设备不存在"},
    {ENODEV, nullptr, "设备不存在"},
    {EOPNOTSUPP, nullptr, "文件系统不支持此操作"},
    {ENOSYS, nullptr, "文件系统不支持此操作"},
    {EINVAL, nullptr, "文件系统不接受此名称或操作"},  // a name vfat refuses, an unsupported step
    {ESTALE, nullptr, "网络文件已失效"},
    {ENOTCONN, nullptr, "网络文件系统已断开"},
    {ETIMEDOUT, nullptr, "网络文件系统连接超时"},
    {EHOSTDOWN, nullptr, "网络文件系统所在的主机已关闭"},
};

}  // namespace

const ErrnoWords* WordsForErrno(int code) {
    for (const ErrnoWords& words : kErrnoWords) {
        if (words.code == code) return &words;
    }
    return nullptr;
}

}  // namespace quarn::platform
