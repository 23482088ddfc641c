/*
 * Maps an outcome to a fixed string through one switch, without state or allocation, so the
 * pointer returned stays valid and is not the caller's to free.
 */
#include "package/statustext.h"

namespace quarn::package {

const char* StatusText(Outcome outcome) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out an outcome without a case.
    switch (outcome) {
        case Outcome::Ok:
            return "解密完成";
        case Outcome::OpenFailed:
            return "文件打开失败";
        case Outcome::OutOfMemory:
            return "内存不足";
        case Outcome::Md5InitFailed:
            return "MD5函数库初始化失败";
        case Outcome::Md5Failed:
            return "MD5计算出错";
        case Outcome::AesFailed:
            return "AES函数库出错";
        case Outcome::BadHeader:
        case Outcome::BadPackage:
            return "无效的数据包文件";
        case Outcome::WrongPassword:
            return "密码错误！";
        case Outcome::ArchiveDamaged:
            return "归档已损坏";
        case Outcome::EncryptedEntry:
            return "归档中有加密的条目";
        case Outcome::UnsupportedMethod:
            return "不支持的压缩方法";
        case Outcome::UnsafeEntry:
            return "归档中有不安全的条目";
        case Outcome::OutputExists:
            return "文件已存在";
        case Outcome::NoMatch:
            return "归档中没有此条目";
        case Outcome::EntryRefused:
            return "无法输出此条目";
        case Outcome::Cancelled:
            // Goes on to the empty string below, as does a value matching no case, so the result
            // is never null.
            break;
    }
    return "";
}

}  // namespace quarn::package
