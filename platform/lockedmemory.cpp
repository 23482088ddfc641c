#include "platform/lockedmemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace quarn::platform {
namespace {

// A plain loop the compiler may drop as a dead store before munmap; a volatile one it may not.
void Wipe(unsigned char* bytes, std::size_t count) {
    volatile unsigned char* out = bytes;
    for (std::size_t i = 0; i < count; ++i)
        out[i] = 0;
}

}  // namespace

LockedMemory::~LockedMemory() {
    Release();
}

void LockedMemory::Release() {
    if (data_ == nullptr) return;
    Wipe(data_, size_);
    if (locked_) ::munlock(data_, mapped_);
    ::munmap(data_, mapped_);
    data_ = nullptr;
    size_ = capacity_ = mapped_ = 0;
    locked_ = false;
}

bool LockedMemory::Reserve(std::size_t capacity) {
    Release();
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t unit = page > 0 ? static_cast<std::size_t>(page) : 4096;
    // An empty entry still gets a page: data() is never null once reserved.
    const std::size_t mapped = (capacity / unit + 1) * unit;
    void* block =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return false;
    data_ = static_cast<unsigned char*>(block);
    mapped_ = mapped;
    capacity_ = capacity;
    (void)::madvise(block, mapped, MADV_DONTDUMP);
    (void)::madvise(block, mapped, MADV_DONTFORK);
    locked_ = ::mlock(block, mapped) == 0;
    return true;
}

bool LockedMemory::Append(const void* bytes, std::size_t count) {
    if (data_ == nullptr || count > capacity_ - size_) return false;
    std::memcpy(data_ + size_, bytes, count);
    size_ += count;
    return true;
}

}  // namespace quarn::platform
