#pragma once

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

namespace quarn {

// Clears every block it hands back, so copies left behind by growth are wiped too.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

// A block for bytes that may be key material, of a fixed capacity and not filled when made: a
// large block comes straight from the system, so the pages no one writes cost no memory (a
// worker reading tiny entries touches a few KiB of a piece-sized buffer), and what is wiped
// when it is let go is what was handed out for writing, not the whole capacity.
class WipedBuffer {
public:
    WipedBuffer() = default;
    ~WipedBuffer() { Release(); }
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;

    // A block of at least `capacity` bytes; what the old one held is wiped and not kept.
    void Reserve(std::size_t capacity) {
        if (capacity <= capacity_) return;
        Release();
        data_ = static_cast<unsigned char*>(::operator new(capacity));
        capacity_ = capacity;
    }
    // The block, its first `count` bytes (at most the capacity) now to be written.
    unsigned char* Writable(std::size_t count) {
        written_ = std::max(written_, std::min(count, capacity_));
        return data_;
    }
    // Bytes up to `end` were written through the pointer Unwritten gave.
    void Wrote(std::size_t end) { written_ = std::max(written_, std::min(end, capacity_)); }
    // The block for a writer that says afterwards with Wrote how far it wrote.
    unsigned char* Unwritten() { return data_; }
    const unsigned char* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }

private:
    void Release() {
        if (data_ == nullptr) return;
        OPENSSL_cleanse(data_, written_);
        ::operator delete(data_);
        data_ = nullptr;
        capacity_ = 0;
        written_ = 0;
    }

    unsigned char* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t written_ = 0;
};

// Bytes of a password: always on the heap (no small-string buffer to forget) and wiped when
// released.
class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view text) : bytes_(text.begin(), text.end()) {}

    std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
    const char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    void push_back(char c) { bytes_.push_back(c); }
    void pop_back() { bytes_.pop_back(); }
    char back() const { return bytes_.back(); }
    void clear() {
        OPENSSL_cleanse(bytes_.data(), bytes_.size());
        bytes_.clear();
    }
    void assign(std::string_view text) {
        clear();
        bytes_.assign(text.begin(), text.end());
    }

private:
    std::vector<char, WipingAllocator<char>> bytes_;
};

// A fixed-size block of key material, wiped when it goes out of scope.
template <std::size_t N>
struct SecretBlock {
    std::array<unsigned char, N> bytes{};
    SecretBlock() = default;
    SecretBlock(const SecretBlock&) = delete;
    SecretBlock& operator=(const SecretBlock&) = delete;
    ~SecretBlock() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    unsigned char* data() { return bytes.data(); }
    const unsigned char* data() const { return bytes.data(); }
    static constexpr std::size_t size() { return N; }
};

}  // namespace quarn
