#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "package/failure.h"
#include "package/outcome.h"
#include "package/packageopener.h"
#include "package/randomaccesssource.h"
#include "package/secret.h"

namespace quarn::package {

// The archive inside a package, readable at any offset without decrypting what lies before it:
// a CBC block decrypts from itself and the block before it. The view is the payload's plaintext
// less its padding; memory stays the same whatever the package's size.
class DecryptedView : public RandomAccessSource {
public:
    // password must outlive the view.
    DecryptedView(std::string_view password, LogFunction log)
        : package_(password, std::move(log)) {}

    // Runs the checks of a decryption (header, password, padding) and then serves the archive.
    // The job's outcome of opening; failure() says why.
    Outcome Open(const std::string& packagePath);

    std::uint64_t size() const override { return size_; }

    // Up to count archive bytes from offset (fewer only at the end); -1 when the package cannot
    // be read or decrypted, with readResult() and failure() saying why.
    std::int64_t ReadAt(std::uint64_t offset, unsigned char* out, std::size_t count) override;
    // Lends the decrypted bytes where they lie, at most one span of them.
    std::int64_t ReadInPlace(std::uint64_t offset, unsigned char* out, std::size_t count,
                             const unsigned char*& data) override;

    // Opens `twin`, made with this view's password, on the same package, for a second thread to
    // read other parts of it: the same file, as it was when this view opened it, or the twin
    // fails with the change. The twin stops when this view does, and adds to its progress
    // counter. Nothing of this view changes: twins may open on their own threads while it reads.
    Outcome OpenTwin(DecryptedView& twin) const;

    // Whether the package is still the file that was opened, unchanged.
    Outcome CheckUnchanged() { return package_.CheckUnchanged(); }

    // Once *cancel is set, every read fails with Outcome::Cancelled: whatever reads the archive
    // stops at its next buffer.
    void SetCancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }
    const std::atomic<bool>* cancelFlag() const { return cancel_; }

    // What another view on the same package opens with: the path it was opened by and the
    // password that opened it.
    const std::string& path() const { return package_.file().path(); }
    std::string_view password() const { return package_.password(); }
    bool cancelled() const { return cancel_ != nullptr && cancel_->load(); }

    // Every read that succeeds, in place or not, adds the bytes it gave to *bytesRead, so whoever
    // shows progress can watch the archive being read. Several views, on several threads, may
    // add to one counter (twins do); it may pass the archive's size, as a reader may read some
    // bytes twice.
    void SetProgress(std::atomic<std::uint64_t>* bytesRead) { bytesRead_ = bytesRead; }

    Outcome readResult() const override { return readResult_; }
    const Failure& failure() const override { return package_.failure(); }

private:
    // Blocks decrypted per read of the package.
    static constexpr std::size_t kSpanBlocks = 4 * 1024;

    std::int64_t ReadSpan(std::uint64_t offset, unsigned char* out, std::size_t count);
    std::int64_t DecryptSpan(std::uint64_t offset, std::size_t count, const unsigned char*& plain);
    std::int64_t ReadFailed(Outcome result);
    // got, once added to the progress counter.
    std::int64_t Counted(std::int64_t got);

    PackageOpener package_;
    std::uint64_t size_ = 0;
    Outcome readResult_ = Outcome::Ok;
    const std::atomic<bool>* cancel_ = nullptr;
    std::atomic<std::uint64_t>* bytesRead_ = nullptr;
    // Ciphertext then plaintext of one span, with the block before it.
    WipedBuffer span_;
};

}  // namespace quarn::package
