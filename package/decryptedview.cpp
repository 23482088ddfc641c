#include "package/decryptedview.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "log/writelog.h"
#include "package/packageformat.h"
#include "package/resultcodes.h"

namespace quarn::package {

using platform::FileError;

int DecryptedView::Open(const std::string& packagePath) {
    if (int result = package_.OpenAndDerive(packagePath); result != DECRYPT_OK) return result;
    if (int result = package_.FindOpeningPassword(); result != DECRYPT_OK) return result;
    unsigned padding = 0;
    if (int result = package_.ReadFinalPadding(padding); result != DECRYPT_OK) return result;
    size_ = package_.payloadLength() - padding;
    span_.resize((kSpanBlocks + 1) * kBlockSize);
    return DECRYPT_OK;
}

std::int64_t DecryptedView::ReadAt(std::uint64_t offset, unsigned char* out, std::size_t count,
                                   FileError& error) {
    if (offset >= size_) return 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    std::size_t done = 0;
    while (done < count) {
        std::int64_t got = ReadSpan(offset + done, out + done, count - done, error);
        if (got < 0) return -1;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

// Decrypts the blocks holding [offset, offset + count), at most one span of them, and copies
// out the bytes asked for. The chaining block is the ciphertext block before the first one, or
// the IV for the very first block.
std::int64_t DecryptedView::ReadSpan(std::uint64_t offset, unsigned char* out, std::size_t count,
                                     FileError& error) {
    const std::uint64_t firstBlock = offset / kBlockSize;
    const std::size_t skip = static_cast<std::size_t>(offset % kBlockSize);
    const std::size_t blocks =
        std::min<std::size_t>(kSpanBlocks, (skip + count + kBlockSize - 1) / kBlockSize);
    const std::size_t chainBytes = firstBlock == 0 ? 0 : kBlockSize;

    unsigned char* cipherStart = span_.data() + kBlockSize - chainBytes;
    const std::size_t readBytes = chainBytes + blocks * kBlockSize;
    const std::uint64_t fileOffset = kHeaderSize + firstBlock * kBlockSize - chainBytes;
    std::int64_t got = package_.file().ReadAt(fileOffset, cipherStart, readBytes, error);
    if (package_.CheckWholeRead(got, readBytes, error) != DECRYPT_OK) return -1;

    const unsigned char* chain = chainBytes == 0 ? package_.keys().iv.data() : span_.data();
    CbcDecryptor& cipher = package_.cipher();
    if (cipher.Init(package_.keys().key.data(), chain) != DECRYPT_OK) {
        package_.Log(LOG_ERROR, "AES_set_decrypt_key() failed.");
        error = FileError{};
        error.path = package_.file().path();
        error.code = EINVAL;
        return -1;
    }
    unsigned char* plain = span_.data() + kBlockSize;
    cipher.Decrypt(plain, plain, blocks * kBlockSize);

    const std::size_t given = std::min(count, blocks * kBlockSize - skip);
    std::memcpy(out, plain + skip, given);
    return static_cast<std::int64_t>(given);
}

}  // namespace quarn::package
