#pragma once

#include <string>
#include <string_view>

#include "tests/support/tempdir.h"

namespace quarn::fuzz {

// One folder per process, in memory where the system has it: a target runs thousands of times
// a second.
const testsupport::TempDir& ScratchFolder();

// The harness's own files: any failure ends the run, since it says nothing of the code tested.
void WriteWhole(const std::string& path, std::string_view bytes);
bool ReadWhole(const std::string& path, std::string& bytes);

}  // namespace quarn::fuzz
