#pragma once

#include "cli/arguments.h"
#include "cli/signalwatch.h"

// The commands of quarn-cli, one file each. Each reads its password, runs its work through the
// command runner (so a stop signal cancels it the same way everywhere), prints its outcome line
// and returns the exit status.
namespace quarn::cli {

int RunDecrypt(const Arguments& arguments, SignalWatch& watch);
int RunCheck(const Arguments& arguments, SignalWatch& watch);
int RunList(const Arguments& arguments, SignalWatch& watch);
int RunExtract(const Arguments& arguments, SignalWatch& watch);

// check --quick: the password and the padding only, as decrypt judges them.
int RunQuickCheck(const Arguments& arguments, SignalWatch& watch);

}  // namespace quarn::cli
