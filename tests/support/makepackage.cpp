// quarn-make-package ARCHIVE PACKAGE: wraps ARCHIVE into a key package the way its producers do,
// under the password on the first line of standard input. For checks that run outside the test
// suites, such as the install test of the Debian package.

#include <openssl/crypto.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "tests/support/packagemaker.h"

int main(int argc, char** argv) {
    using namespace quarn::testsupport;
    if (argc != 3) {
        std::fputs("usage: quarn-make-package ARCHIVE PACKAGE < password-line\n", stderr);
        return 2;
    }
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
        std::fputs("quarn-make-package: no password on standard input\n", stderr);
        return 2;
    }
    std::string archive = ReadFile(argv[1]);
    if (archive.empty()) {
        std::fprintf(stderr, "quarn-make-package: %s is missing or empty\n", argv[1]);
        OPENSSL_cleanse(password.data(), password.size());
        return 1;
    }
    std::string package = MakePackage(password, archive);
    OPENSSL_cleanse(password.data(), password.size());
    WriteFile(argv[2], package);
    if (ReadFile(argv[2]) != package) {
        std::fprintf(stderr, "quarn-make-package: could not write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
