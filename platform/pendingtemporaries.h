#pragma once

namespace quarn::platform {

// Removes the named temporary files this process keeps beside outputs it is writing (where the
// file system has no unnamed files, and for the moment an output is being put in place).
// Async-signal-safe: meant for a handler of SIGINT, SIGTERM or SIGHUP that ends the process
// without unwinding. A job that is cancelled normally removes its own temporary.
void RemovePendingTemporaries();

// The registry behind it, for the file layer: a name `name` in the directory open as `directory`
// (which must stay open until the entry is forgotten). Register returns the entry, or -1 when
// the registry is full (the file is then only removed by its owner or by a later run).
int RegisterPendingTemporary(int directory, const char* name);
void ForgetPendingTemporary(int entry);

}  // namespace quarn::platform
