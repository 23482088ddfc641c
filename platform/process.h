#pragma once

namespace quarn::platform {

// Keeps the passwords and keys a process holds out of core files and away from the same user's
// debuggers and /proc readers, as password managers do. Call first thing in main, before any
// secret is read. False when the system refused either step.
bool MakeNonDumpable();

// Puts /dev/null at each of standard input, output and error that the process was started
// without (`<&-`). Otherwise the next descriptor opened takes that number: a signalfd read as
// the password, an output file that receives the log lines. Call first thing in main, before
// anything is opened. False (errno set) when one could not be opened.
bool HoldClosedStandardDescriptors();

}  // namespace quarn::platform
