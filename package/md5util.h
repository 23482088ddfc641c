#pragma once

#include "package/outcome.h"

#include <cstddef>
#include <string_view>

// MD5 digests over a context of their own per call; no state between calls.
class CMD5Util {
public:
    // Digests the text up to, not including, its first zero byte. The text is viewed, not
    // copied, so no stray copy of a password is left behind. 0, quarn::Outcome::Md5InitFailed or
    // quarn::Outcome::Md5Failed (the digest is then wiped).
    static quarn::Outcome CalcStr(std::string_view text, unsigned char digest[16]);
    // Digests exactly length bytes. 0, quarn::Outcome::Md5InitFailed or quarn::Outcome::Md5Failed.
    static quarn::Outcome CalcData(const void* data, int length, unsigned char digest[16]);

private:
    static constexpr unsigned kDigestLength = 16;
    static quarn::Outcome Digest(const void* data, std::size_t length, unsigned char digest[16]);
};
