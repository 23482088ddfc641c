#include "platform/pendingtemporaries.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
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
    int directory = -1;
    char name[NAME_MAX + 1] = {};
};

constexpr int kEntries = 32;
Entry entries[kEntries];

static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need lock-free atomics");

}  // namespace

void RemovePendingTemporaries() {
    for (Entry& entry : entries) {
        int expected = kPending;
        if (!entry.state.compare_exchange_strong(expected, kRemoving)) continue;
        ::unlinkat(entry.directory, entry.name, 0);
        entry.state.store(kPending);
    }
}

int RegisterPendingTemporary(int directory, const char* name) {
    std::size_t length = std::strlen(name);
    if (length > NAME_MAX) return -1;
    for (int i = 0; i < kEntries; ++i) {
        int expected = kFree;
        if (!entries[i].state.compare_exchange_strong(expected, kFilling)) continue;
        entries[i].directory = directory;
        std::memcpy(entries[i].name, name, length + 1);
        entries[i].state.store(kPending);
        return i;
    }
    return -1;
}

void ForgetPendingTemporary(int entry) {
    if (entry < 0 || entry >= kEntries) return;
    for (;;) {
        int expected = kPending;
        if (entries[entry].state.compare_exchange_strong(expected, kFree)) return;
        sched_yield();  // a handler on another thread is removing the file right now
    }
}

}  // namespace quarn::platform
