#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string_view>

#include "package/decryptrequest.h"

namespace quarn::package {

// What a job needs from whoever runs it.
struct JobHooks {
    // Receives each diagnostic message of the job (level and text) in order; the runner writes
    // it under its own name.
    std::function<void(int level, std::string_view message)> log;
    // Checked between buffers; once set, the job stops with DECRYPT_CANCELLED.
    const std::atomic<bool>* cancel = nullptr;
};

// Payload bytes per read and write. A multiple of the chunk size, so the final chunk always
// lies within the final buffer.
inline constexpr std::size_t kStreamBufferSize = 1024 * 1024;

// Turns the request's package into the archive at its output path (or, for a verify-only
// request, checks the package and the password) and returns the result code. Nothing appears at
// the output path unless the result is DECRYPT_OK.
int RunDecryptJob(const DecryptRequest& request, const JobHooks& hooks);

}  // namespace quarn::package
