// A valid header and salt, and a payload that is the encryption of fuzzed plaintext under a
// fixed password: the ZIP test passes whenever the plaintext starts like an archive, so the
// padding and chunk logic is what gets explored.
// Input: one selector byte, then the plaintext (a last part shorter than a block is appended
// unencrypted, as a damaged package would end).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/jobharness.h"
#include "tests/support/packagemodel.h"

namespace {

constexpr std::string_view kSalt("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
constexpr std::string_view kAsciiPassword = "correct horse";
constexpr std::string_view kChinesePassword = "密码";                   // as typed, UTF-8
constexpr std::string_view kChinesePasswordCp936 = "\xC3\xDC\xC2\xEB";  // as Windows made it

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    bool chinese = (data[0] & 1) != 0;
    bool wrongPassword = (data[0] & 2) != 0;
    bool verifyOnly = (data[0] & 4) != 0;
    std::string_view plaintext(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string package = quarn::testsupport::ModelPackage(
        chinese ? kChinesePasswordCp936 : kAsciiPassword, kSalt, plaintext);
    std::string_view typed = wrongPassword ? "incorrect horse"
                             : chinese     ? kChinesePassword
                                           : kAsciiPassword;
    quarn::fuzz::RunJobAgainstModel(package, typed, verifyOnly);
    return 0;
}
