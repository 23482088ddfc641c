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
    DecryptJob(const JobDescription& job, const JobHooks& hooks, Failure& failure)
        : job_(job), hooks_(hooks), failure_(failure), package_(job.password, hooks.log) {}

    int Run();

private:
    void Log(int level, std::string text) const { package_.Log(level, text); }
    bool Cancelled() const { return hooks_.cancel && hooks_.cancel->load(); }

    int OpenOutput();
    int StreamPayload();
    int CheckPackageUnchanged();
    int Commit();
    int Stopped();
    int WriteFailed(const std::string& text, const FileError& error);

    const JobDescription& job_;
    const JobHooks& hooks_;
    Failure& failure_;
    PackageOpener package_;
    AtomicOutputFile output_;
};

int DecryptJob::Run() {
    failure_ = Failure{};
    // The package and the password are judged before the output is touched, so a wrong password
    // is told as such even where the output could not be written.
    if (int result = package_.Open(job_.packagePath); result != DECRYPT_OK) {
        failure_ = package_.failure();
        return result;
    }
    if (!job_.verifyOnly) {
        if (int result = OpenOutput(); result != DECRYPT_OK) return result;
        if (int result = StreamPayload(); result != DECRYPT_OK) return result;
    }
    if (int result = CheckPackageUnchanged(); result != DECRYPT_OK) return result;
    return job_.verifyOnly ? DECRYPT_OK : Commit();
}

// The locks are advisory and the format has no checksum: a package written to while we read it
// would give a wrong archive that nothing else could tell from a right one.
int DecryptJob::CheckPackageUnchanged() {
    int result = package_.CheckUnchanged();
    if (result != DECRYPT_OK) failure_ = package_.failure();
    return result;
}

int DecryptJob::OpenOutput() {
    FileError error;
    const platform::ExistingTarget existing =
        job_.allowReplace ? platform::ExistingTarget::kReplace : platform::ExistingTarget::kKeep;
    if (!output_.Open(job_.outputPath, existing, error)) {
        return WriteFailed("Couldn't open output file: " + error.Describe(), error);
    }
    if (int removed = output_.staleTemporariesRemoved(); removed > 0) {
        Log(LOG_INFO, Printf("Removed %d temporary file(s) that an interrupted run had left beside "
                             "%s.",
                             removed, job_.outputPath.c_str()));
    }
    if (output_.unlocked()) {
        Log(LOG_WARNING, "The file system of " + job_.outputPath +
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
        if (int result = package_.CheckWholeRead(got, n, error); result != DECRYPT_OK) {
            failure_ = package_.failure();
            return result;
        }
        if (!package_.cipher().Decrypt(buffer.get(), buffer.get(), n)) {
            int result = package_.Fail(DECRYPT_ERR_AES_KEY, "AES decryption failed.");
            failure_ = package_.failure();
            return result;
        }
        consumed += n;
        if (consumed == package_.payloadLength()) {
            unsigned padding = buffer[n - 1];
            if (int result = package_.CheckPadding(padding); result != DECRYPT_OK) {
                failure_ = package_.failure();
                return result;
            }
            n -= padding;
        }
        if (n > 0 && !output_.Write(buffer.get(), n, error)) {
            return WriteFailed("Write output file failed: " + error.Describe(), error);
        }
        if (hooks_.progress) hooks_.progress(consumed, package_.payloadLength());
    }
    return DECRYPT_OK;
}

int DecryptJob::Commit() {
    if (Cancelled()) return Stopped();
    FileError error;
    if (!output_.Commit(error)) {
        return WriteFailed("Commit output file failed: " + error.Describe(), error);
    }
    return DECRYPT_OK;
}

int DecryptJob::Stopped() {
    Log(LOG_INFO, "Decryption stopped on request; nothing was written.");
    return DECRYPT_CANCELLED;
}

int DecryptJob::WriteFailed(const std::string& text, const FileError& error) {
    Log(LOG_ERROR, text);
    failure_.SetFileStep(text, error);
    failure_.writingOutput = true;
    return DECRYPT_ERR_OPEN;
}

}  // namespace

int RunDecryptJob(const JobDescription& job, const JobHooks& hooks, Failure& failure) {
    return DecryptJob(job, hooks, failure).Run();
}

}  // namespace quarn::package
