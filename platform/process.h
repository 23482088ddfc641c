#pragma once

namespace quarn::platform {

// Keeps the passwords and keys a process holds out of core files and away from the same user's
// debuggers and /proc readers, as password managers do. Call first thing in main, before any
// secret is read. False when the system refused either step.
bool MakeNonDumpable();

}  // namespace quarn::platform
