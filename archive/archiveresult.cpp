/*
 * Turns a result code into status text, trying the archive's own codes first and leaving the rest
 * to the package's texts.
 */
#include "archive/archiveresult.h"

#include "package/statustext.h"

namespace quarn::archive {

const char* ZipStatusText(int result) {
    switch (result) {
        case ZIP_ERR_DAMAGED:
            return "归档已损坏";
        case ZIP_ERR_ENCRYPTED_ENTRY:
            return "归档中有加密的条目";
        case ZIP_ERR_UNSUPPORTED_METHOD:
            return "不支持的压缩方法";
        case ZIP_ERR_UNSAFE_ENTRY:
            return "归档中有不安全的条目";
        case ZIP_ERR_EXISTS:
            return "文件已存在";
        default:
            // Empty rather than null, since StatusText reads the first character to decide on its
            // fallback.
            return "";
    }
}

std::string StatusText(int result) {
    const char* text = ZipStatusText(result);
    return *text != '\0' ? text : package::StatusTextFor(result);
}

}  // namespace quarn::archive
