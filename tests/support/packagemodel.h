#pragma once

#include <string>
#include <string_view>

// What a package must decrypt to, worked out the plain way: the whole payload decrypted in one
// call, then the ZIP signature test on its start and the padding rule on its final 1,024-byte
// chunk. Shares no code with the job, so that the two can be run against each other.
namespace quarn::testsupport {

struct ModelOutcome {
    int result = 0;       // the result code the job must give
    std::string archive;  // for result 0, the archive it must write
};

// `password` as typed (UTF-8 or any bytes); like the job, a non-ASCII password that does not
// open the package as given is tried again as code page 936 bytes.
ModelOutcome ModelDecrypt(std::string_view package, std::string_view password);

// A package of the plaintext under the password bytes and the 8-byte salt: its whole blocks
// encrypted, a last part shorter than a block appended as it is (a damaged package).
std::string ModelPackage(std::string_view password, std::string_view salt,
                         std::string_view plaintext);

}  // namespace quarn::testsupport
