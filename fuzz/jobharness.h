#pragma once

#include <string_view>

namespace quarn::fuzz {

// Runs the real job on the package bytes with the password and aborts, naming the difference,
// when its result or its archive is not what the model says; a failed job must leave nothing
// at the output path.
void RunJobAgainstModel(std::string_view package, std::string_view password, bool verifyOnly);

}  // namespace quarn::fuzz
