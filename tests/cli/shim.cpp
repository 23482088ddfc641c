// What a system does only now and then, on demand, for the program it is preloaded into
// (LD_PRELOAD).
// - A slow disk: each read of a regular file takes as long as it would at
//   SLOW_DISK_BYTES_PER_SECOND, after it has read. A job then lasts long enough to show its
//   progress, on any machine and however loaded, without a package of gigabytes. Descriptors
//   that are not files (the terminal, pipes, the program's own signalfd) are as fast as ever.
// - Wake-ups that fail: with FAIL_WAKE_UPS set, every write to an eventfd or to a pipe other
//   than standard input, output and error fails with EIO, as one thread's word to another that
//   never arrives.
// - A crypto library that fails: FAIL_MD5_SET_UP=N, FAIL_MD5=N, FAIL_AES_SET_UP=N and FAIL_AES=N
//   make the Nth digest set-up, digest, cipher set-up or decryption of the process fail, as a
//   library without MD5 (under FIPS) or one that breaks down would. The program's own fault seam
//   is not linked into the shipped binary, and is per thread.
// - No threads: with FAIL_THREADS set, no thread can be started (EAGAIN), as at a limit of
//   processes or of memory.
// - Reads counted: with COUNT_READS_OF=FILE and COUNT_READS_INTO=OUT, the bytes read from FILE
//   (by read and pread, on any descriptor open on it) are written to OUT as the process ends:
//   how often a command reads a package is a property to hold, whatever its speed.

// The reads defined here replace the C library's; fortified inline versions would stand in their
// way.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

std::atomic<unsigned long long> countedBytes{0};

void CountRead(int fd, ssize_t got) {
    static const char* counted = std::getenv("COUNT_READS_OF");
    if (counted == nullptr || got <= 0) return;
    static struct stat target {};
    static const bool known = ::stat(counted, &target) == 0;
    struct stat info {};
    const int saved = errno;
    if (known && ::fstat(fd, &info) == 0 && info.st_dev == target.st_dev &&
        info.st_ino == target.st_ino) {
        countedBytes += static_cast<unsigned long long>(got);
    }
    errno = saved;
}

__attribute__((destructor)) void WriteCount() {
    const char* into = std::getenv("COUNT_READS_INTO");
    if (std::getenv("COUNT_READS_OF") == nullptr || into == nullptr) return;
    if (std::FILE* out = std::fopen(into, "w")) {
        std::fprintf(out, "%llu\n", countedBytes.load());
        std::fclose(out);
    }
}

void TakeTheTimeOfTheDisk(int fd, ssize_t got) {
    CountRead(fd, got);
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

// The call, counted from 1, at which a step fails; 0 for none.
class Countdown {
public:
    explicit Countdown(const char* variable) {
        const char* given = std::getenv(variable);
        failAt_ = given != nullptr ? std::atol(given) : 0;
    }
    // True for the call that is to fail.
    bool Fails() { return failAt_ > 0 && ++calls_ == failAt_; }

private:
    long failAt_ = 0;
    std::atomic<long> calls_{0};
};

Countdown& DigestSetUps() {
    static Countdown countdown("FAIL_MD5_SET_UP");
    return countdown;
}
Countdown& Digests() {
    static Countdown countdown("FAIL_MD5");
    return countdown;
}
Countdown& CipherSetUps() {
    static Countdown countdown("FAIL_AES_SET_UP");
    return countdown;
}
Countdown& Decryptions() {
    static Countdown countdown("FAIL_AES");
    return countdown;
}

bool FailingThreads() {
    static const bool fail = std::getenv("FAIL_THREADS") != nullptr;
    return fail;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int EVP_DigestInit_ex(EVP_MD_CTX* context,
                                                             const EVP_MD* type, ENGINE* engine) {
    using Function = int (*)(EVP_MD_CTX*, const EVP_MD*, ENGINE*);
    static const Function next = Next<Function>("EVP_DigestInit_ex");
    return DigestSetUps().Fails() ? 0 : next(context, type, engine);
}

__attribute__((visibility("default"))) int EVP_DigestFinal_ex(EVP_MD_CTX* context,
                                                              unsigned char* digest,
                                                              unsigned int* size) {
    using Function = int (*)(EVP_MD_CTX*, unsigned char*, unsigned int*);
    static const Function next = Next<Function>("EVP_DigestFinal_ex");
    return Digests().Fails() ? 0 : next(context, digest, size);
}

__attribute__((visibility("default"))) int EVP_DecryptInit_ex(EVP_CIPHER_CTX* context,
                                                              const EVP_CIPHER* type,
                                                              ENGINE* engine,
                                                              const unsigned char* key,
                                                              const unsigned char* iv) {
    using Function = int (*)(EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char*,
                             const unsigned char*);
    static const Function next = Next<Function>("EVP_DecryptInit_ex");
    return CipherSetUps().Fails() ? 0 : next(context, type, engine, key, iv);
}

__attribute__((visibility("default"))) int EVP_DecryptUpdate(EVP_CIPHER_CTX* context,
                                                             unsigned char* out, int* produced,
                                                             const unsigned char* in, int length) {
    using Function = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);
    static const Function next = Next<Function>("EVP_DecryptUpdate");
    return Decryptions().Fails() ? 0 : next(context, out, produced, in, length);
}

__attribute__((visibility("default"))) int pthread_create(pthread_t* thread,
                                                          const pthread_attr_t* attributes,
                                                          void* (*start)(void*), void* argument) {
    using Function = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Function next = Next<Function>("pthread_create");
    return FailingThreads() ? EAGAIN : next(thread, attributes, start, argument);
}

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
