#pragma once

namespace quarn::platform {

// Removes the named temporary files this process keeps beside outputs it is writing (where the
// file system has no unnamed files, and for the moment an output is being put in place), then
// the records that list them (leftovers.h), unless a temporary may be left that a later run must
// still recognise. Async-signal-safe: meant for a handler of SIGINT, SIGTERM or SIGHUP that ends
// the process without unwinding. A job that is cancelled normally removes its own temporary.
void RemovePendingTemporaries();

// The registry behind it, for the file layer: a name `name` in the directory open as `directory`
// (which must stay open until the entry is forgotten). Register returns the entry, or -1 when
// the registry is full (the file is then only removed by its owner or by a later run).
int RegisterPendingTemporary(int directory, const char* name);
int RegisterPendingRecord(int directory, const char* name);
void ForgetPendingTemporary(int entry);

// A temporary is about to be named and is not registered yet: until RegisterPendingTemporary
// takes it (or ExpectedTemporaryGivenUp says it never came), records are not removed. One the
// registry had no room for keeps them for good.
void ExpectPendingTemporary();
void ExpectedTemporaryGivenUp();

}  // namespace quarn::platform
