#include "platform/pendingtemporaries.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace quarn::platform {
namespace {

// An entry is claimed by its owner (kFree -> kFilling -> kPending) and, while a signal handler
// removes its file, held by that handler (kPending -> kRemoving -> kPending); only the owner
// frees it, and waits for a handler that holds it.
enum EntryState : int { kFree, kFilling, kPending, kRemoving };

struct Entry {
    std::atomic<int> state{kFree};
    bool record = false;
    int directory = -1;
    char name[NAME_MAX + 1] = {};
};

constexpr int kEntries = 32;
Entry entries[kEntries];
// Temporaries named or about to be named that no entry holds.
std::atomic<int> unregistered{0};

static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need lock-free atomics");

// Removes the files of the entries of one kind; false when one of them stayed.
bool RemoveEntries(bool records) {
    bool allGone = true;
    for (Entry& entry : entries) {
        int expected = kPending;
        if (entry.record != records) continue;
        if (!entry.state.compare_exchange_strong(expected, kRemoving)) continue;
        if (::unlinkat(entry.directory, entry.name, 0) != 0 && errno != ENOENT) allGone = false;
        entry.state.store(kPending);
    }
    return allGone;
}

int Register(int directory, const char* name, bool record) {
    std::size_t length = std::strlen(name);
    if (length > NAME_MAX) return -1;
    for (int i = 0; i < kEntries; ++i) {
        int expected = kFree;
        if (!entries[i].state.compare_exchange_strong(expected, kFilling)) continue;
        entries[i].record = record;
        entries[i].directory = directory;
        std::memcpy(entries[i].name, name, length + 1);
        entries[i].state.store(kPending);
        return i;
    }
    return -1;
}

}  // namespace

void RemovePendingTemporaries() {
    const int savedErrno = errno;
    // A record goes only when nothing it lists can remain: it is what lets a later run remove
    // a temporary as ours.
    if (RemoveEntries(false) && unregistered.load() == 0) RemoveEntries(true);
    errno = savedErrno;
}

int RegisterPendingTemporary(int directory, const char* name) {
    const int entry = Register(directory, name, false);
    if (entry >= 0) ExpectedTemporaryGivenUp();
    return entry;
}

int RegisterPendingRecord(int directory, const char* name) {
    return Register(directory, name, true);
}

void ForgetPendingTemporary(int entry) {
    if (entry < 0 || entry >= kEntries) return;
    for (;;) {
        int expected = kPending;
        if (entries[entry].state.compare_exchange_strong(expected, kFree)) return;
        sched_yield();  // a handler on another thread is removing the file right now
    }
}

void ExpectPendingTemporary() {
    unregistered.fetch_add(1);
}

void ExpectedTemporaryGivenUp() {
    unregistered.fetch_sub(1);
}

}  // namespace quarn::platform
