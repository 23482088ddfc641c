/*
 * Makes the names of temporaries and recognises them again. The prefix built from a target's name
 * and a random suffix together form one name, and the shape check reads such a name from its end,
 * so all three functions rest on the same marker, suffix length and alphabet.
 */
#include "platform/temporarynames.h"

#include <sys/random.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace quarn::platform {
namespace {

constexpr char kTemporaryMarker[] = ".quarn-";
constexpr std::size_t kMarkerLength = sizeof kTemporaryMarker - 1;
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

std::string TemporaryPrefix(const std::string& targetName) {
    // With a NAME_MAX of 255 this leaves 239 bytes for the target's name: 255 less the dot, 7 for
    // the marker and 8 for the suffix.
    constexpr std::size_t kRoom = NAME_MAX - 1 - kMarkerLength - kTemporarySuffixLength;
    std::size_t length = targetName.size();
    if (length > kRoom) {
        length = kRoom;
        // A byte of the form 10xxxxxx continues a UTF-8 character, so the cut moves back until the
        // first byte left out begins one.
        while (length > 0 && (static_cast<unsigned char>(targetName[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    std::string prefix(1, '.');
    prefix.append(targetName, 0, length);
    return prefix.append(kTemporaryMarker);
}

std::string RandomSuffix() {
    unsigned char random[kTemporarySuffixLength]{};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        std::uint64_t fallback = static_cast<std::uint64_t>(::getpid()) ^
                                 reinterpret_cast<std::uintptr_t>(&random) ^
                                 static_cast<std::uint64_t>(std::time(nullptr));
        std::memcpy(random, &fallback, sizeof random);
    }
    std::string suffix;
    for (unsigned char byte : random)
        suffix += kAlphabet[byte % (sizeof kAlphabet - 1)];
    return suffix;
}

bool HasTemporaryShape(const char* name) {
    const std::size_t length = std::strlen(name);
    // The length is tested before the marker is looked for: in a shorter name the pointer below
    // would start before the string.
    if (name[0] != '.' || length < 1 + kMarkerLength + kTemporarySuffixLength ||
        std::strchr(name, '/') != nullptr) {
        return false;
    }
    const char* marker = name + length - kTemporarySuffixLength - kMarkerLength;
    if (std::strncmp(marker, kTemporaryMarker, kMarkerLength) != 0) return false;
    for (std::size_t i = length - kTemporarySuffixLength; i < length; ++i) {
        if (name[i] == '\0' || std::strchr(kAlphabet, name[i]) == nullptr) return false;
    }
    return true;
}

}  // namespace quarn::platform
