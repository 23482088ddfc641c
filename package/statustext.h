#pragma once

namespace quarn::package {

// The status text people are shown for a result code (UTF-8); empty for codes without one.
const char* StatusTextFor(int result);

}  // namespace quarn::package
