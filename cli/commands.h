#pragma once

#include "cli/arguments.h"
#include "cli/signalwatch.h"

// The commands of quarn-cli, one file each. Each takes its arguments and runs through
// RunCommand, which reads the password, runs the work so that a stop signal cancels it the same
// way everywhere, prints the outcome line and returns the exit status.
namespace quarn::cli {

int RunDecrypt(const Arguments& arguments, SignalWatch& watch);
int RunCheck(const Arguments& arguments, SignalWatch& watch);
int RunList(const Arguments& arguments, SignalWatch& watch);
int RunExtract(const Arguments& arguments, SignalWatch& watch);
int RunCat(const Arguments& arguments, SignalWatch& watch);

// check --quick: the password and the padding only, as decrypt judges them.
int RunQuickCheck(const Arguments& arguments, SignalWatch& watch);

}  // namespace quarn::cli
