#pragma once

#include <cstddef>

namespace quarn::platform {

// A block of memory for key material held whole for a while: mapped apart from the heap, kept
// out of swap (mlock) where the system allows it and out of core files, and wiped before it is
// given back. Where the lock is refused (RLIMIT_MEMLOCK), the block still serves, unlocked.
class LockedMemory {
public:
    LockedMemory() = default;
    ~LockedMemory();
    LockedMemory(const LockedMemory&) = delete;
    LockedMemory& operator=(const LockedMemory&) = delete;

    // Room for `capacity` bytes (any held before are wiped first); false when it cannot be had.
    [[nodiscard]] bool Reserve(std::size_t capacity);
    // Appends; false, with nothing taken, when the bytes would pass the capacity.
    [[nodiscard]] bool Append(const void* bytes, std::size_t count);

    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool locked() const { return locked_; }

private:
    void Release();

    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t mapped_ = 0;
    bool locked_ = false;
};

}  // namespace quarn::platform
