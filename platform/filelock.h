#pragma once

namespace quarn::platform {

// Takes a whole-file open-file-description lock of `type` (F_RDLCK, F_WRLCK) without waiting;
// false with errno set. Our readers and writers all take them, so each sees the others.
[[nodiscard]] bool LockWholeFile(int fd, short type);
// EAGAIN and EACCES: someone else holds a lock on the file.
bool IsLockConflict(int code);

}  // namespace quarn::platform
