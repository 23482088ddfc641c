#include "package/decryptjob.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "log/text.h"
#include "log/writelog.h"
#include "package/archivestream.h"
#include "package/decryptedview.h"
#include "package/packageformat.h"
#include "package/packageopener.h"
#include "platform/fileio.h"
#include "platform/startthread.h"

namespace quarn::package {
namespace {

using platform::AtomicOutputFile;
using platform::FileError;

// Pieces the verifier may hold while it reads behind the writing: enough to ride out a moment
// when its core is busy, few enough that the job's buffers stay warm in the cache. Buffers are
// taken only as far as the verifier lags.
constexpr std::size_t kVerifiedPieces = 3;

class DecryptJob {
public:
    DecryptJob(const JobDescription& job, const JobHooks& hooks, Failure& failure)
        : job_(job), hooks_(hooks), failure_(failure), package_(job.password, hooks.log) {}

    Outcome Run();

private:
    void Log(log::Level level, std::string text) const { package_.Log(level, text); }
    bool Cancelled() const { return hooks_.cancel && hooks_.cancel->load(); }

    Outcome OpenOutput();
    std::size_t PieceSize() const;
    Outcome WriteVerified();
    Outcome StreamPayload(ArchiveStream* stream);
    Outcome CheckPackageUnchanged();
    Outcome Deliver(const ArchiveVerdict& verdict);
    void LogVerdict(const ArchiveVerdict& verdict) const;
    Outcome Commit();
    Outcome Stopped();
    // A failure the package's reading found: its failure is the job's.
    Outcome PackageFailed(Outcome result) {
        failure_ = package_.failure();
        return result;
    }
    Outcome WriteFailed(const std::string& text, const FileError& error);
    Outcome NoMemory();

    const JobDescription& job_;
    const JobHooks& hooks_;
    Failure& failure_;
    PackageOpener package_;
    AtomicOutputFile output_;
};

Outcome DecryptJob::Run() {
    failure_ = Failure{};
    // What a killed run left beside the output may be a whole decrypted archive: it goes first,
    // whatever this job then finds (a wrong password, a damaged package, any failure).
    if (!job_.verifyOnly) AtomicOutputFile::RemoveLeftoversFor(job_.outputPath);
    // The package and the password are judged before the output is touched, so a wrong password
    // is told as such even where the output could not be written.
    if (Outcome result = package_.Open(job_.packagePath); result != Outcome::Ok) {
        return PackageFailed(result);
    }
    if (job_.verifyOnly) return CheckPackageUnchanged();
    if (Outcome result = OpenOutput(); result != Outcome::Ok) return result;
    const bool verify = hooks_.verifier != nullptr;
    if (Outcome result = verify ? WriteVerified() : StreamPayload(nullptr); result != Outcome::Ok) {
        // A package that changed while it was read explains what its reading found.
        if (result == Outcome::Cancelled || failure_.writingOutput) return result;
        Outcome unchanged = CheckPackageUnchanged();
        return unchanged == Outcome::Ok ? result : unchanged;
    }
    if (Outcome result = CheckPackageUnchanged(); result != Outcome::Ok) return result;
    return verify ? Deliver(hooks_.verifier->verdict()) : Commit();
}

// The locks are advisory and the format has no checksum: a package written to while we read it
// would give a wrong archive that nothing else could tell from a right one.
Outcome DecryptJob::CheckPackageUnchanged() {
    Outcome result = package_.CheckUnchanged();
    return result == Outcome::Ok ? result : PackageFailed(result);
}

Outcome DecryptJob::OpenOutput() {
    FileError error;
    const platform::ExistingTarget existing =
        job_.allowReplace ? platform::ExistingTarget::kReplace : platform::ExistingTarget::kKeep;
    if (!output_.Open(job_.outputPath, existing, error)) {
        return WriteFailed("Couldn't open output file: " + error.Describe(), error);
    }
    if (output_.unlocked()) {
        Log(log::Level::Warning, "The file system of " + job_.outputPath +
                                     " has no locks: the file it replaces is not held while it is "
                                     "written.");
    }
    return Outcome::Ok;
}

// Pieces are decrypted in place, so memory does not grow with the package; and no larger than
// the payload, so a small package costs no more than its size.
std::size_t DecryptJob::PieceSize() const {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(kStreamBufferSize, package_.payloadLength()));
}

// The verifier reads the archive on a thread of its own while it is written, each piece from
// memory once it is written: the second core does the reading, and the archive is judged by
// the time it is complete.
Outcome DecryptJob::WriteVerified() {
    // What the verifier asks for before the writing gets there (a ZIP reader starts at the
    // directory at the end) comes from a view of its own on the package.
    // The view keeps quiet (its other lines would repeat the job's), but for the line of a
    // failure to open it, which is logged as the job's own.
    std::string openFailed;
    bool opening = true;
    DecryptedView view(job_.password,
                       [&openFailed, &opening](log::Level level, std::string_view message) {
                           if (opening && level == log::Level::Error) openFailed = message;
                       });
    view.SetCancel(hooks_.cancel);
    const Outcome opened = view.Open(job_.packagePath);
    opening = false;
    if (opened != Outcome::Ok) {
        failure_ = view.failure();
        Log(log::Level::Error, openFailed.empty() ? failure_.reason : openFailed);
        return opened;
    }
    ArchiveStream stream(view, view.size(), PieceSize(), kVerifiedPieces);
    ArchiveVerifier& verifier = *hooks_.verifier;
    std::optional<std::thread> reader = platform::StartThread([&verifier, &view, &stream] {
        verifier.Run(view, stream);
        stream.ReaderDone();
    });
    if (!reader) {
        failure_ = {};
        failure_.file = job_.packagePath;
        failure_.reason = "The archive could not be verified: no thread could be started.";
        Log(log::Level::Error, failure_.reason);
        return Outcome::OutOfMemory;
    }
    Outcome result = StreamPayload(&stream);
    if (result == Outcome::Ok) {
        stream.Finish();
    } else {
        stream.Abort(result);
    }
    reader->join();
    return result;
}

// Without a stream the job decrypts into one buffer of its own.
Outcome DecryptJob::StreamPayload(ArchiveStream* stream) {
    const std::size_t bufferSize = PieceSize();
    // The plaintext is the keys themselves: wipe it before the memory goes back.
    auto wipeAndFree = [bufferSize](unsigned char* bytes) {
        OPENSSL_cleanse(bytes, bufferSize);
        delete[] bytes;
    };
    std::unique_ptr<unsigned char[], decltype(wipeAndFree)> own(
        stream ? nullptr : new (std::nothrow) unsigned char[bufferSize], wipeAndFree);
    if (!stream && !own) return NoMemory();

    std::uint64_t consumed = 0;
    FileError error;
    while (consumed < package_.payloadLength()) {
        if (Cancelled()) return Stopped();
        unsigned char* buffer = stream ? stream->NextBuffer() : own.get();
        if (buffer == nullptr) return NoMemory();
        std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(bufferSize, package_.payloadLength() - consumed));
        std::int64_t got = package_.file().Read(buffer, n, error);
        if (Outcome result = package_.CheckWholeRead(got, n, error); result != Outcome::Ok) {
            return PackageFailed(result);
        }
        if (!package_.cipher().Decrypt(buffer, buffer, n)) {
            return PackageFailed(package_.Fail(Outcome::AesFailed, kCipherFailed));
        }
        consumed += n;
        if (consumed == package_.payloadLength()) {
            unsigned padding = buffer[n - 1];
            if (Outcome result = package_.CheckPadding(padding); result != Outcome::Ok) {
                return PackageFailed(result);
            }
            n -= padding;
        }
        if (n > 0 && !output_.Write(buffer, n, error)) {
            return WriteFailed("Write output file failed: " + error.Describe(), error);
        }
        if (stream) stream->Publish(n);
        if (hooks_.progress) hooks_.progress(consumed, package_.payloadLength());
    }
    return Outcome::Ok;
}

// A damaged archive is put in place only when asked for. What could not be judged (an entry the
// reader cannot read, or the reading itself failing) is not damage: withholding a possibly whole
// archive for a limit of the reader would cost the person their keys, so it goes in place and
// the log says what went unjudged.
Outcome DecryptJob::Deliver(const ArchiveVerdict& verdict) {
    if (Cancelled()) return Stopped();
    LogVerdict(verdict);
    if (!verdict.damaged) return Commit();
    failure_ = verdict.failure;
    if (!job_.keepDamaged) return verdict.result;
    if (Outcome result = Commit(); result != Outcome::Ok) return result;
    return verdict.result;
}

void DecryptJob::LogVerdict(const ArchiveVerdict& verdict) const {
    const Failure& failure = verdict.failure;
    if (verdict.damaged) {
        Log(log::Level::Error, "The archive is damaged: " +
                                   (failure.entry.empty() ? std::string() : failure.entry + ": ") +
                                   failure.reason +
                                   (job_.keepDamaged ? "; it is put in place as asked." : "."));
    } else if (verdict.result != Outcome::Ok) {
        Log(log::Level::Warning,
            "Couldn't verify the archive; it is put in place unjudged: " + failure.reason);
    } else if (!verdict.unverified.empty()) {
        Log(log::Level::Warning,
            text::Printf(
                "Verified the archive except %zu of its %zu entries, which could not be read: ",
                verdict.unverified.size(), verdict.entries) +
                DescribeUnverified(verdict.unverified) + ".");
    } else {
        Log(log::Level::Info,
            text::Printf("Verified the archive: %zu entries, each of the size and CRC-32 "
                         "its headers give.",
                         verdict.entries));
    }
}

Outcome DecryptJob::Commit() {
    if (Cancelled()) return Stopped();
    FileError error;
    if (!output_.Commit(error)) {
        return WriteFailed("Commit output file failed: " + error.Describe(), error);
    }
    return Outcome::Ok;
}

Outcome DecryptJob::Stopped() {
    Log(log::Level::Info, "Decryption stopped on request; nothing was written.");
    return Outcome::Cancelled;
}

Outcome DecryptJob::WriteFailed(const std::string& text, const FileError& error) {
    Log(log::Level::Error, text);
    failure_.SetFileStep(text, error);
    failure_.writingOutput = true;
    return Outcome::OpenFailed;
}

Outcome DecryptJob::NoMemory() {
    failure_ = {};
    failure_.file = job_.packagePath;
    failure_.reason = text::Printf(
        "There is not enough memory for the %zu-byte buffer the payload is decrypted in.",
        PieceSize());
    Log(log::Level::Error, failure_.reason);
    return Outcome::OutOfMemory;
}

}  // namespace

Result RunDecryptJob(const JobDescription& job, const JobHooks& hooks) {
    Result result;
    result.outcome = DecryptJob(job, hooks, result.failure).Run();
    return result;
}

}  // namespace quarn::package
