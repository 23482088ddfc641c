/*
 * Checks the key and IV derived from a password and salt, first against a second implementation in
 * the test support code, then against each other as the salt changes. Both tests go through
 * Derive, which hands back the two 16-byte results. Each call starts from a fresh KeyMaterial, so
 * nothing passes from one derivation to the next through it.
 */
#include "package/keyderivation.h"

#include <gtest/gtest.h>

#include <cstring>

#include "package/outcome.h"
#include "tests/support/outcomes.h"
#include "tests/support/packagemaker.h"

using namespace quarn::package;
using quarn::testsupport::SaltBytes;

namespace {

void Derive(std::string_view password, const SaltBytes& salt, unsigned char key[16],
            unsigned char iv[16]) {
    KeyMaterial material;
    DerivationStep failed{};
    // The password digest has to be in material before DeriveKeyAndIv, which is given no password
    // of its own.
    ASSERT_EQ(ComputePasswordDigest(password, material), Outcome::Ok);
    ASSERT_EQ(DeriveKeyAndIv(salt, material, failed), Outcome::Ok);
    std::memcpy(key, material.key.data(), 16);
    std::memcpy(iv, material.iv.data(), 16);
}

}  // namespace

// Compared against an independent derivation: D before S for the key, K, D, S for the IV.
TEST(KeyDerivation, MatchesAnIndependentProducer) {
    const SaltBytes salts[] = {quarn::testsupport::kDefaultSalt, SaltBytes{}, SaltBytes{1}};
    const std::string_view passwords[] = {"", "secret", "Secret", "\xC3\xDC\xC2\xEB",
                                          "密码 with spaces"};
    for (const auto& salt : salts) {
        for (std::string_view password : passwords) {
            unsigned char key[16], iv[16], expectedKey[16], expectedIv[16];
            Derive(password, salt, key, iv);
            quarn::testsupport::DeriveKeyAndIv(password, salt, expectedKey, expectedIv);
            EXPECT_EQ(0, std::memcmp(key, expectedKey, 16)) << password;
            EXPECT_EQ(0, std::memcmp(iv, expectedIv, 16)) << password;
        }
    }
}

TEST(KeyDerivation, SaltChangesKeyAndIvAndIsDeterministic) {
    unsigned char k1[16], v1[16], k2[16], v2[16], k3[16], v3[16];
    Derive("pw", SaltBytes{1}, k1, v1);
    Derive("pw", SaltBytes{2}, k2, v2);
    // The first salt again, after a different one: a result that leaned on the previous call would
    // make k3 or v3 differ from the first pair.
    Derive("pw", SaltBytes{1}, k3, v3);
    EXPECT_NE(0, std::memcmp(k1, k2, 16));
    EXPECT_NE(0, std::memcmp(v1, v2, 16));
    EXPECT_EQ(0, std::memcmp(k1, k3, 16));
    EXPECT_EQ(0, std::memcmp(v1, v3, 16));
}
