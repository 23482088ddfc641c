#pragma once

#include <string_view>

#include "package/secret.h"

namespace quarn::package {

bool HasNonAscii(std::string_view text);

// The code-page-936 bytes of a UTF-8 text, as a Chinese Windows system would type them.
// False when the text is not valid UTF-8 or holds a character code page 936 lacks.
[[nodiscard]] bool ToCodePage936(std::string_view utf8, SecretString& out);

}  // namespace quarn::package
