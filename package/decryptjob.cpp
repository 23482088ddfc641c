#include "package/decryptjob.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "log/writelog.h"
#include "package/packageformat.h"
#include "package/packageopener.h"
#include "platform/fileio.h"

namespace quarn::package {
namespace {

using platform::AtomicOutputFile;
using platform::FileError;

class DecryptJob {
public:
    DecryptJob(const DecryptRequest& request, const JobHooks& hooks)
        : request_(request), hooks_(hooks), package_(request.strPassword.view(), hooks.log) {}

    int Run();

private:
    void Log(int level, std::string text) const { package_.Log(level, text); }
    bool Cancelled() const { return hooks_.cancel && hooks_.cancel->load(); }

    int OpenOutput();
    int StreamPayload();
    int CheckPackageUnchanged();
    int Commit();
    int Stopped();
    int WriteFailed(const char* step, const FileError& error);

    const DecryptRequest& request_;
    const JobHooks& hooks_;
    PackageOpener package_;
    AtomicOutputFile output_;
};

int DecryptJob::Run() {
    if (int result = package_.OpenAndDerive(request_.strPackagePath); result != DECRYPT_OK)
        return result;
    if (!request_.bVerifyOnly) {
        if (int result = OpenOutput(); result != DECRYPT_OK) return result;
    }
    if (int result = package_.FindOpeningPassword(); result != DECRYPT_OK) return result;
    // Two block reads find a damaged padding before gigabytes are decrypted for nothing.
    unsigned padding = 0;
    if (int result = package_.ReadFinalPadding(padding); result != DECRYPT_OK) return result;
    if (!request_.bVerifyOnly) {
        if (int result = StreamPayload(); result != DECRYPT_OK) return result;
    }
    if (int result = CheckPackageUnchanged(); result != DECRYPT_OK) return result;
    return request_.bVerifyOnly ? DECRYPT_OK : Commit();
}

// The locks are advisory and the format has no checksum: a package written to while we read it
// would give a wrong archive that nothing else could tell from a right one.
int DecryptJob::CheckPackageUnchanged() {
    FileError error;
    if (!package_.file().UnchangedSinceOpen(error)) return package_.ReadFailed(error);
    return DECRYPT_OK;
}

int DecryptJob::OpenOutput() {
    FileError error;
    const platform::ExistingTarget existing = request_.bAllowReplace
                                                  ? platform::ExistingTarget::kReplace
                                                  : platform::ExistingTarget::kKeep;
    if (!output_.Open(request_.strOutputPath, existing, error)) {
        Log(LOG_ERROR, "Couldn't open output file: " + error.Describe());
        return DECRYPT_ERR_OPEN;
    }
    if (int removed = output_.staleTemporariesRemoved(); removed > 0) {
        Log(LOG_INFO, Printf("Removed %d temporary file(s) that an interrupted run had left beside "
                             "%s.",
                             removed, request_.strOutputPath.c_str()));
    }
    if (output_.unlocked()) {
        Log(LOG_WARNING, "The file system of " + request_.strOutputPath +
                             " has no locks: the file it replaces is not held while it is "
                             "written.");
    }
    return DECRYPT_OK;
}

int DecryptJob::StreamPayload() {
    // One buffer per job: decrypted in place, so memory does not grow with the package; and no
    // larger than the payload, so a small package costs no more than its size.
    const std::size_t bufferSize = static_cast<std::size_t>(
        std::min<std::uint64_t>(kStreamBufferSize, package_.payloadLength()));
    // The plaintext is the keys themselves: wipe it before the memory goes back.
    auto wipeAndFree = [bufferSize](unsigned char* bytes) {
        OPENSSL_cleanse(bytes, bufferSize);
        delete[] bytes;
    };
    std::unique_ptr<unsigned char[], decltype(wipeAndFree)> buffer(
        new (std::nothrow) unsigned char[bufferSize], wipeAndFree);
    if (!buffer) return DECRYPT_ERR_NOMEM;

    std::uint64_t consumed = 0;
    FileError error;
    while (consumed < package_.payloadLength()) {
        if (Cancelled()) return Stopped();
        std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(bufferSize, package_.payloadLength() - consumed));
        std::int64_t got = package_.file().Read(buffer.get(), n, error);
        if (int result = package_.CheckWholeRead(got, n, error); result != DECRYPT_OK)
            return result;
        package_.cipher().Decrypt(buffer.get(), buffer.get(), n);
        consumed += n;
        if (consumed == package_.payloadLength()) {
            unsigned padding = buffer[n - 1];
            if (int result = package_.CheckPadding(padding); result != DECRYPT_OK) return result;
            n -= padding;
        }
        if (n > 0 && !output_.Write(buffer.get(), n, error)) return WriteFailed("Write", error);
        if (request_.onProgress) request_.onProgress(consumed, package_.payloadLength());
    }
    return DECRYPT_OK;
}

int DecryptJob::Commit() {
    if (Cancelled()) return Stopped();
    FileError error;
    if (!output_.Commit(error)) return WriteFailed("Commit", error);
    return DECRYPT_OK;
}

int DecryptJob::Stopped() {
    Log(LOG_INFO, "Decryption stopped on request; nothing was written.");
    return DECRYPT_CANCELLED;
}

int DecryptJob::WriteFailed(const char* step, const FileError& error) {
    Log(LOG_ERROR, Printf("%s output file failed: ", step) + error.Describe());
    return DECRYPT_ERR_OPEN;
}

}  // namespace

int RunDecryptJob(const DecryptRequest& request, const JobHooks& hooks) {
    return DecryptJob(request, hooks).Run();
}

}  // namespace quarn::package
