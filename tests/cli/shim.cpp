// What a system does only now and then, on demand, for the program it is preloaded into
// (LD_PRELOAD).
// - A slow disk: each read of a regular file takes as long as it would at
//   SLOW_DISK_BYTES_PER_SECOND, after it has read. A job then lasts long enough to show its
//   progress, on any machine and however loaded, without a package of gigabytes. Descriptors
//   that are not files (the terminal, pipes, the program's own signalfd) are as fast as ever.
// - Wake-ups that fail: with FAIL_WAKE_UPS set, every write to an eventfd or to a pipe other
//   than standard input, output and error fails with EIO, as one thread's word to another that
//   never arrives.

// The reads defined here replace the C library's; fortified inline versions would stand in their
// way.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);
using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);
using WriteFunction = ssize_t (*)(int, const void*, size_t);

template <class Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

double BytesPerSecond() {
    static const double rate = [] {
        const char* given = std::getenv("SLOW_DISK_BYTES_PER_SECOND");
        return given != nullptr ? std::strtod(given, nullptr) : 0.0;
    }();
    return rate;
}

void TakeTheTimeOfTheDisk(int fd, ssize_t got) {
    struct stat info {};
    const double rate = BytesPerSecond();
    if (got <= 0 || rate <= 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    const int saved = errno;
    const double seconds = static_cast<double>(got) / rate;
    timespec wait{
        static_cast<time_t>(seconds),
        static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
    errno = saved;
}

bool FailingWakeUps() {
    static const bool fail = std::getenv("FAIL_WAKE_UPS") != nullptr;
    return fail;
}

bool IsWakeUp(int fd) {
    struct stat info {};
    if (fd <= STDERR_FILENO || ::fstat(fd, &info) != 0) return false;
    if (S_ISFIFO(info.st_mode)) return true;
    char path[32];
    char target[32] = {};
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(path, target, sizeof target - 1);
    return length > 0 && std::strcmp(target, "anon_inode:[eventfd]") == 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ssize_t write(int fd, const void* buffer, size_t count) {
    static const WriteFunction next = Next<WriteFunction>("write");
    if (FailingWakeUps() && IsWakeUp(fd)) {
        errno = EIO;
        return -1;
    }
    return next(fd, buffer, count);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void* buffer, size_t count) {
    static const ReadFunction next = Next<ReadFunction>("read");
    const ssize_t got = next(fd, buffer, count);
    TakeTheTimeOfTheDisk(fd, got);
    return got;
}

__attribute__((visibility("default"))) ssize_t pread(int fd, void* buffer, size_t count,
                                                     off_t offset) {
    static const PreadFunction next = Next<PreadFunction>("pread");
    const ssize_t got = next(fd, buffer, count, offset);
    TakeTheTimeOfTheDisk(fd, got);
    return got;
}

__attribute__((visibility("default"))) ssize_t pread64(int fd, void* buffer, size_t count,
                                                       off64_t offset) {
    static const PreadFunction next = Next<PreadFunction>("pread64");
    const ssize_t got = next(fd, buffer, count, offset);
    TakeTheTimeOfTheDisk(fd, got);
    return got;
}
}
