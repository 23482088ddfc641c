#include "package/archivestream.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace quarn::package {

ArchiveStream::ArchiveStream(RandomAccessSource& fallback, std::uint64_t size,
                             std::size_t pieceSize, std::size_t pieces)
    : fallback_(fallback),
      size_(size),
      pieceSize_(pieceSize),
      maxBuffers_(std::max<std::size_t>(1, pieces)) {
    // Never reallocated while the reader looks into the buffers.
    buffers_.reserve(maxBuffers_);
}

// The plaintext is the keys themselves: wiped before the memory goes back.
ArchiveStream::~ArchiveStream() {
    for (auto& buffer : buffers_)
        OPENSSL_cleanse(buffer.get(), pieceSize_);
}

unsigned char* ArchiveStream::NextBuffer() {
    std::unique_lock lock(mutex_);
    while (free_.empty()) {
        // A piece the reader has read past may go now.
        if (!held_.empty() && held_.front().offset + held_.front().length <= cursor_) {
            ReleaseFront();
            continue;
        }
        // Buffers are added only while the reader lags behind, so memory follows how far.
        if (buffers_.size() < maxBuffers_ && AddBuffer()) continue;
        if (buffers_.empty()) return nullptr;
        changed_.notify_all();
        changed_.wait(lock);
    }
    current_ = free_.back();
    free_.pop_back();
    return buffers_[current_].get();
}

bool ArchiveStream::AddBuffer() {
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[pieceSize_]);
    if (!buffer) {
        maxBuffers_ = buffers_.size();
        return false;
    }
    buffers_.push_back(std::move(buffer));
    free_.push_back(buffers_.size() - 1);
    return true;
}

bool ArchiveStream::Starved() const {
    return free_.empty() && buffers_.size() >= maxBuffers_;
}

void ArchiveStream::Publish(std::size_t size) {
    std::lock_guard lock(mutex_);
    if (size == 0 || readerDone_) {
        free_.push_back(current_);
    } else {
        held_.push_back(Piece{produced_, size, current_});
    }
    produced_ += size;
    changed_.notify_all();
}

void ArchiveStream::Finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
}

void ArchiveStream::Abort(Outcome result) {
    std::lock_guard lock(mutex_);
    abortResult_ = result;
    changed_.notify_all();
}

void ArchiveStream::ReaderDone() {
    std::lock_guard lock(mutex_);
    readerDone_ = true;
    while (!held_.empty())
        ReleaseFront();
}

void ArchiveStream::ReleaseFront() {
    free_.push_back(held_.front().buffer);
    held_.pop_front();
    changed_.notify_all();
}

const Failure& ArchiveStream::failure() const {
    return failedInFallback_ ? fallback_.failure() : failure_;
}

std::int64_t ArchiveStream::ReadAt(std::uint64_t offset, unsigned char* out, std::size_t count) {
    return Read(offset, out, count, nullptr);
}

std::int64_t ArchiveStream::ReadInPlace(std::uint64_t offset, unsigned char* out, std::size_t count,
                                        const unsigned char*& data) {
    data = out;
    return Read(offset, out, count, &data);
}

std::int64_t ArchiveStream::Read(std::uint64_t offset, unsigned char* out, std::size_t count,
                                 const unsigned char** inPlace) {
    if (offset >= size_) return 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    std::size_t done = 0;
    std::unique_lock lock(mutex_);
    // What the last read lent is the reader's no more.
    Consumed(lent_);
    lent_ = 0;
    while (done < count) {
        const std::uint64_t at = offset + done;
        Piece piece{};
        switch (Locate(lock, at, piece)) {
            case Source::kFailed:
                return -1;
            case Source::kFallback: {
                lock.unlock();
                std::int64_t got = FromFallback(at, out + done, count - done);
                return got < 0 ? -1 : static_cast<std::int64_t>(done) + got;
            }
            case Source::kPiece:
                break;
        }
        const std::size_t skip = static_cast<std::size_t>(at - piece.offset);
        const std::size_t n = std::min(count - done, piece.length - skip);
        // A piece the reader has not read past cannot be released before its next read, so
        // it may read the bytes where they are.
        if (inPlace != nullptr && done == 0 && piece.offset + piece.length > cursor_) {
            *inPlace = buffers_[piece.buffer].get() + skip;
            if (inOrder_) lent_ = at + n;
            return static_cast<std::int64_t>(n);
        }
        std::memcpy(out + done, buffers_[piece.buffer].get() + skip, n);
        done += n;
        if (inOrder_) Consumed(at + n);
    }
    return static_cast<std::int64_t>(done);
}

ArchiveStream::Source ArchiveStream::Locate(std::unique_lock<std::mutex>& lock,
                                            std::uint64_t offset, Piece& piece) {
    for (;;) {
        if (abortResult_ != Outcome::Ok) {
            readResult_ = abortResult_;
            failure_.reason = "the archive was not written to its end";
            return Source::kFailed;
        }
        if (!held_.empty() && offset >= held_.front().offset && offset < produced_) {
            for (const Piece& held : held_) {
                if (offset < held.offset + held.length) {
                    piece = held;
                    return Source::kPiece;
                }
            }
        }
        // Released already, or (while the reader looks at the end first) not written yet.
        if (offset < produced_ || !inOrder_ || finished_) return Source::kFallback;
        WaitForPieceAt(lock, offset);
    }
}

void ArchiveStream::WaitForPieceAt(std::unique_lock<std::mutex>& lock, std::uint64_t offset) {
    // The reader has moved past the pieces before offset; the job needs their buffers to get
    // there.
    while (Starved() && !held_.empty() && held_.front().offset + held_.front().length <= offset) {
        ReleaseFront();
    }
    if (offset >= produced_ && !finished_ && abortResult_ == Outcome::Ok) changed_.wait(lock);
}

void ArchiveStream::Consumed(std::uint64_t end) {
    if (end <= cursor_) return;
    cursor_ = end;
    if (Starved() && !held_.empty() && held_.front().offset + held_.front().length <= end) {
        changed_.notify_all();
    }
}

std::int64_t ArchiveStream::FromFallback(std::uint64_t offset, unsigned char* out,
                                         std::size_t count) {
    std::int64_t got = fallback_.ReadAt(offset, out, count);
    if (got < 0) {
        readResult_ = fallback_.readResult();
        failedInFallback_ = true;
    }
    return got;
}

}  // namespace quarn::package
