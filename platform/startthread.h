#pragma once

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/filefaults.h"

namespace quarn::platform {

// Starts `body` on a thread of its own, or gives nothing when the system has no thread to give
// (a process or cgroup limit): std::thread tells that by throwing, which would end the program
// where a caller can do the work another way or fail with a reason.
template <class Body>
[[nodiscard]] std::optional<std::thread> StartThread(Body&& body) noexcept {
    if (faults::ThreadsRefused()) return std::nullopt;
    try {
        return std::thread(std::forward<Body>(body));
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace quarn::platform
