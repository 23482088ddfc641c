#pragma once

#include <string>

#include "package/secret.h"

namespace quarn::cli {

// The first line of what fd gives (a trailing "\n" or "\r\n" is not part of it). False when
// it cannot be read.
bool ReadPasswordLine(int fd, SecretString& password);

// Prompts on the terminal and reads a line without echo. False when fd is not a terminal.
bool PromptPassword(int fd, const char* prompt, SecretString& password);

}  // namespace quarn::cli
