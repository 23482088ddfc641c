// The whole job on arbitrary package bytes and passwords.
// Input: one byte (top bit: verify only; low 7 bits: password length), the password, the
// package.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/jobharness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    bool verifyOnly = (data[0] & 0x80) != 0;
    std::size_t passwordLength = data[0] & 0x7F;
    if (passwordLength > size - 1) passwordLength = size - 1;
    std::string_view password(bytes + 1, passwordLength);
    std::string_view package(bytes + 1 + passwordLength, size - 1 - passwordLength);
    quarn::fuzz::RunJobAgainstModel(package, password, verifyOnly);
    return 0;
}
