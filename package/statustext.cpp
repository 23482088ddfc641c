#include "package/statustext.h"

#include "package/resultcodes.h"

namespace quarn::package {

const char* StatusTextFor(int result) {
    switch (result) {
        case DECRYPT_OK:
            return "解密完成";
        case DECRYPT_ERR_OPEN:
            return "文件打开失败";
        case DECRYPT_ERR_NOMEM:
            return "内存不足";
        case DECRYPT_ERR_MD5_INIT:
            return "MD5函数库初始化失败";
        case DECRYPT_ERR_MD5_CALC:
            return "MD5计算出错";
        case DECRYPT_ERR_AES:
            return "AES函数库出错";
        case DECRYPT_ERR_BAD_HEADER:
        case DECRYPT_ERR_BAD_PACKAGE:
            return "无效的数据包文件";
        case DECRYPT_ERR_PASSWORD:
            return "密码错误！";
        default:
            return "";
    }
}

}  // namespace quarn::package
