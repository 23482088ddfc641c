/*
 * Serves any byte range of a package's payload by decrypting just the blocks around it. Both read
 * calls clip the range to the archive's size and meet in DecryptSpan, which decrypts in place in
 * one reused buffer; ReadAt copies from it until the range is filled, while ReadInPlace lends a
 * single span. Open comes first, as it sets the size and readies the buffer. Reads share that
 * buffer and the cipher, so a view serves one thread at a time.
 */
#include "package/decryptedview.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "log/writelog.h"
#include "package/outcome.h"
#include "package/packageformat.h"

namespace quarn::package {

using platform::FileError;

Outcome DecryptedView::Open(const std::string& packagePath) {
    if (Outcome result = package_.Open(packagePath); result != Outcome::Ok) return result;
    // The padding ends the payload, so clipping reads to size_ keeps it from callers.
    size_ = package_.payloadLength() - package_.padding();
    // No read spans more blocks than the payload has: a small package needs no large buffer to
    // fill and wipe on every open.
    const std::uint64_t payloadBlocks = package_.payloadLength() / kBlockSize;
    span_.Reserve((std::min<std::uint64_t>(kSpanBlocks, payloadBlocks) + 1) * kBlockSize);
    return Outcome::Ok;
}

Outcome DecryptedView::OpenTwin(DecryptedView& twin) const {
    twin.SetCancel(cancel_);
    twin.SetProgress(bytesRead_);
    if (Outcome result = twin.Open(path()); result != Outcome::Ok) return result;
    // The path may lead to another file by now, so the opened files are compared; a mismatch is
    // recorded as the twin's failure, not this view's.
    if (package_.file().OpenedAsThis(twin.package_.file())) return Outcome::Ok;
    FileError changed;
    changed.changedWhileRead = true;
    changed.path = path();
    return twin.package_.ReadFailed(changed);
}

std::int64_t DecryptedView::ReadAt(std::uint64_t offset, unsigned char* out, std::size_t count) {
    if (cancelled()) return ReadFailed(Outcome::Cancelled);
    if (offset >= size_) return 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    std::size_t done = 0;
    while (done < count) {
        // Each pass gives at least one byte, so the loop ends. A failure midway leaves out partly
        // filled and adds nothing to the progress count.
        std::int64_t got = ReadSpan(offset + done, out + done, count - done);
        if (got < 0) return -1;
        done += static_cast<std::size_t>(got);
    }
    return Counted(static_cast<std::int64_t>(done));
}

std::int64_t DecryptedView::ReadFailed(Outcome result) {
    readResult_ = result;
    return -1;
}

std::int64_t DecryptedView::Counted(std::int64_t got) {
    // Only a count: nothing is ordered by it, so the cheapest add will do.
    if (bytesRead_ != nullptr && got > 0) {
        bytesRead_->fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
    }
    return got;
}

std::int64_t DecryptedView::ReadInPlace(std::uint64_t offset, unsigned char* out, std::size_t count,
                                        const unsigned char*& data) {
    data = out;
    if (cancelled()) return ReadFailed(Outcome::Cancelled);
    if (offset >= size_) return 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    return count == 0 ? 0 : Counted(DecryptSpan(offset, count, data));
}

std::int64_t DecryptedView::ReadSpan(std::uint64_t offset, unsigned char* out, std::size_t count) {
    const unsigned char* plain = nullptr;
    const std::int64_t got = DecryptSpan(offset, count, plain);
    if (got > 0) std::memcpy(out, plain, static_cast<std::size_t>(got));
    return got;
}

// Decrypts the blocks holding [offset, offset + count), at most one span of them, and lends the
// bytes asked for where they lie. The chaining block is the ciphertext block before the first
// one, or the IV for the very first block.
std::int64_t DecryptedView::DecryptSpan(std::uint64_t offset, std::size_t count,
                                        const unsigned char*& plain) {
    // With 16-byte blocks, offset 40 and count 20 give firstBlock 2, skip 8 and two blocks; 48
    // bytes are read, starting at block 1, which serves only as the chaining block.
    const std::uint64_t firstBlock = offset / kBlockSize;
    const std::size_t skip = static_cast<std::size_t>(offset % kBlockSize);
    const std::size_t blocks =
        std::min<std::size_t>(kSpanBlocks, (skip + count + kBlockSize - 1) / kBlockSize);
    const std::size_t chainBytes = firstBlock == 0 ? 0 : kBlockSize;

    const std::size_t readBytes = chainBytes + blocks * kBlockSize;
    unsigned char* const start = span_.Writable(kBlockSize + blocks * kBlockSize);
    // The first slot is kept for the chaining block even when block 0 has none, so the plaintext
    // begins at the same place either way.
    unsigned char* cipherStart = start + kBlockSize - chainBytes;
    const std::uint64_t fileOffset = kHeaderSize + firstBlock * kBlockSize - chainBytes;
    FileError error;
    std::int64_t got = package_.file().ReadAt(fileOffset, cipherStart, readBytes, error);
    if (Outcome result = package_.CheckWholeRead(got, readBytes, error); result != Outcome::Ok) {
        return ReadFailed(result);
    }

    const unsigned char* chain = chainBytes == 0 ? package_.keys().iv.data() : start;
    CbcDecryptor& cipher = package_.cipher();
    // Every span sets its own chain, so reads may come in any order; the key is set up only if the
    // cipher has none.
    const Outcome set =
        cipher.keyed() ? cipher.Rechain(chain) : cipher.Init(package_.keys().key.data(), chain);
    if (set != Outcome::Ok) {
        return ReadFailed(package_.CipherSetUpFailed());
    }
    unsigned char* decrypted = start + kBlockSize;
    if (!cipher.Decrypt(decrypted, decrypted, blocks * kBlockSize)) {
        return ReadFailed(package_.Fail(Outcome::AesFailed, kCipherFailed));
    }
    plain = decrypted + skip;
    // The span limit can cut this short: skip 8 in a full span of 4096 blocks leaves 65528 bytes.
    return static_cast<std::int64_t>(std::min(count, blocks * kBlockSize - skip));
}

}  // namespace quarn::package
