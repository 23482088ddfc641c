/*
 * Turns a password and a salt into an AES key and IV through three chained MD5 digests kept in the
 * caller's KeyMaterial, so the password digest must be computed before the key and IV can be.
 */
#include "package/keyderivation.h"

#include <cstring>

#include "package/md5util.h"
#include "package/outcome.h"

namespace quarn::package {

Outcome ComputePasswordDigest(std::string_view password, KeyMaterial& material) {
    return CMD5Util::CalcStr(password, material.passwordDigest.data());
}

Outcome DeriveKeyAndIv(const Salt& salt, KeyMaterial& material, DerivationStep& failedStep) {
    SecretBlock<kDigestSize + kSaltSize> keyInput;
    std::memcpy(keyInput.data(), material.passwordDigest.data(), kDigestSize);
    std::memcpy(keyInput.data() + kDigestSize, salt.data(), kSaltSize);
    Outcome result = CMD5Util::CalcData(keyInput.data(), keyInput.size(), material.key.data());
    // The IV is hashed from the key, so a failure here ends the derivation with the iv untouched.
    if (result != Outcome::Ok) {
        failedStep = DerivationStep::kKey;
        return result;
    }

    // 16 + 16 + 8 = 40 bytes, beginning with the key just written above.
    SecretBlock<2 * kDigestSize + kSaltSize> ivInput;
    std::memcpy(ivInput.data(), material.key.data(), kDigestSize);
    std::memcpy(ivInput.data() + kDigestSize, material.passwordDigest.data(), kDigestSize);
    std::memcpy(ivInput.data() + 2 * kDigestSize, salt.data(), kSaltSize);
    result = CMD5Util::CalcData(ivInput.data(), ivInput.size(), material.iv.data());
    if (result != Outcome::Ok) failedStep = DerivationStep::kIv;
    return result;
}

}  // namespace quarn::package
