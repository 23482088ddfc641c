#pragma once

#include <cstdint>
#include <string>

#include "platform/fileio.h"

namespace quarn::package {

// Why a job or a command failed, for every front end to show in its own words: the file at
// fault, the archive entry when there is one, and the reason. The diagnostic log says the same,
// but is a record for people, never a source for this.
struct Failure {
    std::string file;    // the file at fault, as bytes; empty when none is
    std::string entry;   // the archive entry at fault, printable; empty when none is
    std::string reason;  // in English, naming the step and, for a file step, the file
    // The archive ends before its end: the package was cut short, in `entry` when one is named.
    bool cutShort = false;
    // Set when a file step failed: what the system said, for front ends to phrase themselves.
    bool fromFileStep = false;
    // The failed file step was writing the output (its file, folder or temporary), not reading
    // the package: the two can be one path when the package itself was chosen as the output.
    bool writingOutput = false;
    platform::FileError fileError;
    // Why the file is not a package (BadHeader, BadPackage), for front ends to phrase
    // themselves, with the package's length in bytes as far as it was read.
    enum class NotAPackage : std::uint8_t {
        kNone,
        kShorterThanMagic,   // fewer bytes than the magic (none: an empty file)
        kWrongMagic,         // the first bytes are not the magic
        kShorterThanHeader,  // the magic, but not the whole salt after it
        kNoPayload,          // the header alone
        kPartialBlock,       // a payload that is not whole blocks
        kBadPadding,         // a padding count larger than the final chunk
    };
    NotAPackage notAPackage = NotAPackage::kNone;
    std::uint64_t packageLength = 0;

    // The reason of a failed file step, which names its file.
    void SetFileStep(std::string stepReason, const platform::FileError& error) {
        reason = std::move(stepReason);
        file = error.path;
        fromFileStep = true;
        fileError = error;
    }
};

}  // namespace quarn::package
