// The crypto code's fault seam as the shipped programs have it: the library is never refused.
// The functions that set a refusal are not here (package/CMakeLists.txt).
#include "package/cryptofaults.h"

namespace quarn::package::faults {

bool DigestSetUpRefused() {
    return false;
}
bool DigestRefused() {
    return false;
}
bool CipherSetUpRefused() {
    return false;
}

}  // namespace quarn::package::faults
