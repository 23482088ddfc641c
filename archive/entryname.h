#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

namespace quarn::archive {

// An entry's name, held for every entry of the archive at once: 16 bytes, the name itself in
// them when it has at most 15 bytes (a name or two of a path, as many archives' are), else a
// block of its own. std::string takes 32 bytes for the same, and the heap beyond 15: at a
// million entries that is 16 MB.
class EntryName {
public:
    EntryName() noexcept { SetInPlace(0); }
    // Implicit, as a name is text wherever one is given.
    EntryName(std::string_view text) { Assign(text); }
    EntryName(const char* text) : EntryName(std::string_view(text)) {}
    EntryName(const std::string& text) : EntryName(std::string_view(text)) {}
    EntryName(const EntryName& other) : EntryName(other.view()) {}
    EntryName(EntryName&& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.SetInPlace(0);
    }
    EntryName& operator=(const EntryName& other) {
        if (this != &other) *this = other.view();
        return *this;
    }
    EntryName& operator=(EntryName&& other) noexcept {
        if (this != &other) {
            Release();
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
            other.SetInPlace(0);
        }
        return *this;
    }
    EntryName& operator=(std::string_view text) {
        // The text may lie in this name's own block.
        EntryName copy(text);
        return *this = std::move(copy);
    }
    EntryName& operator=(const char* text) { return *this = std::string_view(text); }
    EntryName& operator=(const std::string& text) { return *this = std::string_view(text); }
    ~EntryName() { Release(); }

    operator std::string_view() const noexcept { return view(); }
    std::string_view view() const noexcept { return {data(), size()}; }
    std::string str() const { return std::string(view()); }

    const char* data() const noexcept {
        return InPlace() ? reinterpret_cast<const char*>(bytes_) : Block();
    }
    std::size_t size() const noexcept {
        if (InPlace()) return bytes_[kTag];
        std::uint32_t size = 0;
        std::memcpy(&size, bytes_ + sizeof(char*), sizeof size);
        return size;
    }
    bool empty() const noexcept { return size() == 0; }
    char front() const { return view().front(); }
    char back() const { return view().back(); }
    std::size_t find(char c, std::size_t from = 0) const noexcept { return view().find(c, from); }
    std::size_t find(std::string_view text, std::size_t from = 0) const noexcept {
        return view().find(text, from);
    }
    std::string_view substr(std::size_t from, std::size_t count = std::string_view::npos) const {
        return view().substr(from, count);
    }
    bool starts_with(std::string_view text) const noexcept { return view().starts_with(text); }
    bool ends_with(std::string_view text) const noexcept { return view().ends_with(text); }
    bool ends_with(char c) const noexcept { return view().ends_with(c); }
    void push_back(char c) {
        std::string longer(view());
        longer.push_back(c);
        *this = std::string_view(longer);
    }

    // One of each, so that no comparison needs a conversion that another could also take.
    friend bool operator==(const EntryName& a, const EntryName& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator==(const EntryName& a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend bool operator==(const EntryName& a, const std::string& b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend bool operator==(const EntryName& a, const char* b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend auto operator<=>(const EntryName& a, const EntryName& b) noexcept {
        return a.view() <=> b.view();
    }
    friend auto operator<=>(const EntryName& a, std::string_view b) noexcept {
        return a.view() <=> b;
    }
    friend std::string operator+(const EntryName& a, std::string_view b) {
        std::string joined(a.view());
        joined += b;
        return joined;
    }
    friend std::string operator+(std::string_view a, const EntryName& b) {
        std::string joined(a);
        joined += b.view();
        return joined;
    }
    friend std::ostream& operator<<(std::ostream& out, const EntryName& name) {
        return out << name.view();
    }

private:
    // In place, the last byte is the size; in a block, it is kInBlock, and the block's address
    // and the size come first.
    static constexpr std::size_t kTag = 15;
    static constexpr unsigned char kInBlock = 0xFF;

    bool InPlace() const noexcept { return bytes_[kTag] != kInBlock; }
    const char* Block() const noexcept {
        const char* block = nullptr;
        std::memcpy(&block, bytes_, sizeof block);
        return block;
    }
    void SetInPlace(std::size_t size) noexcept { bytes_[kTag] = static_cast<unsigned char>(size); }
    void Assign(std::string_view text) {
        if (text.size() <= kTag) {
            std::memcpy(bytes_, text.data(), text.size());
            SetInPlace(text.size());
            return;
        }
        // A ZIP header's name is at most 65,535 bytes, its UTF-8 half as long again.
        char* block = new char[text.size()];
        std::memcpy(block, text.data(), text.size());
        const auto size = static_cast<std::uint32_t>(text.size());
        std::memcpy(bytes_, &block, sizeof block);
        std::memcpy(bytes_ + sizeof block, &size, sizeof size);
        bytes_[kTag] = kInBlock;
    }
    void Release() noexcept {
        if (!InPlace()) delete[] Block();
        SetInPlace(0);
    }

    alignas(8) unsigned char bytes_[16]{};
};

}  // namespace quarn::archive
