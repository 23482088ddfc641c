/*
 * Moves and closes an owned descriptor; a move empties the source first, so the two objects never
 * close the same number.
 */
#include "platform/uniquefd.h"

#include <unistd.h>

namespace quarn::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

bool UniqueFd::reset(int fd) {
    bool closed = true;
    if (fd_ >= 0) closed = ::close(fd_) == 0;
    fd_ = fd;
    return closed;
}

}  // namespace quarn::platform
