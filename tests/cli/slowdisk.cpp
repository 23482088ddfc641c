// A slow disk for the program it is preloaded into (LD_PRELOAD): each read of a regular file
// takes as long as it would at SLOW_DISK_BYTES_PER_SECOND, after it has read. A job then lasts
// long enough to show its progress, on any machine and however loaded, without a package of
// gigabytes. Descriptors that are not files (the terminal, pipes, the program's own eventfd and
// signalfd) are as fast as ever.

// The reads defined here replace the C library's; fortified inline versions would stand in their
// way.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);
using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);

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

}  // namespace

extern "C" {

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
