#pragma once

#include <string_view>

#include "package/outcome.h"
#include "package/packageformat.h"
#include "package/secret.h"

namespace quarn::package {

using Digest = SecretBlock<kDigestSize>;
using Salt = std::array<unsigned char, kSaltSize>;

// D = MD5(P), K = MD5(D || S), IV = MD5(K || D || S); wiped when dropped.
struct KeyMaterial {
    Digest passwordDigest;
    Digest key;
    Digest iv;
};

// D from the password bytes. 0, or Outcome::Md5InitFailed.
Outcome ComputePasswordDigest(std::string_view password, KeyMaterial& material);

enum class DerivationStep { kKey, kIv };

// K and IV from D (already in material) and the salt. On failure, failedStep tells which.
Outcome DeriveKeyAndIv(const Salt& salt, KeyMaterial& material, DerivationStep& failedStep);

}  // namespace quarn::package
