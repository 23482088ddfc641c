/*
 * Records a file failure where it happens and later turns it into one English sentence. The Fail
 * functions reset the whole record, set one cause and the path, and return false so that a caller
 * can return their result directly. Describe tests the specific flags before it falls back on the
 * errno code alone.
 */
#include "platform/fileerror.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/errnowords.h"

namespace quarn::platform {
namespace {

std::string Format(const char* pattern, const std::string& path) {
    int needed = std::snprintf(nullptr, 0, pattern, path.c_str());
    // The extra byte is for the terminator snprintf writes, dropped again below: an 18-character
    // sentence needs a buffer of 19.
    std::string text(static_cast<std::size_t>(needed) + 1, '\0');
    std::snprintf(text.data(), text.size(), pattern, path.c_str());
    text.pop_back();
    return text;
}

}  // namespace

bool FailWith(FileError& error, const std::string& path, int code) {
    // The reset wipes flags set earlier, so extra ones such as folder must be set after this call,
    // and path must not refer to error.path.
    error = FileError{};
    error.code = code;
    error.path = path;
    return false;
}

bool FailSharing(FileError& error, const std::string& path) {
    error = FileError{};
    error.sharingViolation = true;
    error.path = path;
    return false;
}

bool FailNotRegular(FileError& error, const std::string& path) {
    error = FileError{};
    error.notRegularFile = true;
    error.path = path;
    return false;
}

std::string FileError::Describe() const {
    if (sharingViolation) return Format("A sharing violation occurred while accessing %s.", path);
    if (ownedByOtherInStickyFolder) {
        return Format(
            "Access to %s was denied: it belongs to another user, and its folder lets "
            "only the owner replace it.",
            path);
    }
    if (folder && (code == EACCES || code == EPERM)) {
        return Format("Access to the folder %s was denied.", path);
    }
    if (folder && code == ENOENT) return Format("The folder %s was not found.", path);
    if (unexpectedEnd) return Format("An attempt was made to read past the end of %s.", path);
    if (changedWhileRead) return Format("%s changed while it was read.", path);
    if (notRegularFile) return Format("%s is not a regular file.", path);
    // Some codes have only Chinese words: EXDEV is found here with a null english and so takes the
    // system's text below.
    if (const ErrnoWords* words = WordsForErrno(code); words && words->english) {
        return Format(words->english, path);
    }
    return Format("An error occurred while accessing %s: ", path) + std::strerror(code) + ".";
}

}  // namespace quarn::platform
