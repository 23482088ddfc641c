/*
 * Keeps per-thread refusals that tests arm and the crypto steps use up by asking.
 */
#include "package/cryptofaults.h"

namespace quarn::package::faults {
namespace {
thread_local int digestCountdown = 0;
thread_local int digestFinalCountdown = 0;
thread_local bool cipherRefused = false;
}  // namespace

void FailDigestSetUp(int nth) {
    digestCountdown = nth;
}
void FailDigest(int nth) {
    digestFinalCountdown = nth;
}
void FailCipherSetUp(bool fail) {
    cipherRefused = fail;
}

bool DigestSetUpRefused() {
    if (digestCountdown <= 0) return false;
    // Armed with 2, the first call leaves 1 and passes, the second reaches 0 and refuses, and
    // later ones pass.
    return --digestCountdown == 0;
}

bool DigestRefused() {
    if (digestFinalCountdown <= 0) return false;
    return --digestFinalCountdown == 0;
}

bool CipherSetUpRefused() {
    bool refused = cipherRefused;
    cipherRefused = false;
    return refused;
}

}  // namespace quarn::package::faults
