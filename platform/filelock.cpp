/*
 * Takes whole-file locks that belong to the open file description, once the test faults let the
 * lock step pass, and tells a conflict from other errors.
 */
#include "platform/filelock.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/filefaults.h"

namespace quarn::platform {

bool IsLockConflict(int code) {
    return code == EAGAIN || code == EACCES;
}

bool LockWholeFile(int fd, short type) {
    if (int code = faults::StepFault(faults::FileStep::kLock); code != 0) {
        // Callers read errno, as after a failed fcntl.
        errno = code;
        return false;
    }
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace quarn::platform
