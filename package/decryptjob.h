#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "log/writelog.h"
#include "package/archiveverifier.h"
#include "package/failure.h"
#include "package/outcome.h"

namespace quarn::package {

// What one job is to do.
struct JobDescription {
    std::string packagePath;
    std::string outputPath;
    std::string_view password;  // the caller's, kept alive for the whole job
    // Check the password and the package only; nothing is written.
    bool verifyOnly = false;
    // The person agreed to replace a file at outputPath. Without it the archive never takes the
    // place of a file, even one that appears there while the job runs.
    bool allowReplace = false;
    // Put the archive in place even when verification finds it damaged; the result still says
    // so. For someone who wants to salvage what is left.
    bool keepDamaged = false;
};

// What a job needs from whoever runs it.
struct JobHooks {
    // Receives each diagnostic message of the job (level and text) in order; the runner writes
    // it under its own name.
    std::function<void(log::Level level, std::string_view message)> log;
    // Checked between buffers; once set, the job stops with Outcome::Cancelled.
    const std::atomic<bool>* cancel = nullptr;
    // Called on the job's thread as the payload streams: bytes done, payload length.
    std::function<void(std::uint64_t, std::uint64_t)> progress;
    // Reads the archive while it is written, on a thread of its own, and judges it before it is
    // put in place: a damaged archive ends the job with the verifier's result and, unless
    // keepDamaged, nothing at the output path. Without one the archive is not judged. Its
    // verdict() tells the caller afterwards what was found.
    ArchiveVerifier* verifier = nullptr;
};

// Payload bytes per read and write. A multiple of the chunk size, so the final chunk always
// lies within the final buffer.
inline constexpr std::size_t kStreamBufferSize = 1024 * 1024;

// Turns the package into the archive at its output path (or, for a verify-only job, checks the
// package and the password); for a failure, the result's failure says which file (or entry)
// and why. Nothing appears at the output path unless the result is Outcome::Ok,
// or the verifier found the archive damaged and keepDamaged asked for it anyway.
Result RunDecryptJob(const JobDescription& job, const JobHooks& hooks);

}  // namespace quarn::package
