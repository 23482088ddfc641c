// The file layer's fault seam as the shipped programs have it: no step ever fails and every
// feature of the file system is used as it is found. The functions that set a fault are not
// here, so nothing in these programs could set one (platform/CMakeLists.txt).
#include "platform/filefaults.h"

namespace quarn::platform::faults {

int StepFault(FileStep) {
    return 0;
}
bool StepAllowed(FileStep, FileError&, const std::string&) {
    return true;
}
int TransferFault(FileStep, std::uint64_t&) {
    return 0;
}
bool UnnamedFilesForbidden() {
    return false;
}
bool RenameFlagsForbidden() {
    return false;
}
bool HardLinksForbidden() {
    return false;
}
bool ThreadsRefused() {
    return false;
}
bool CaseFolded() {
    return false;
}

}  // namespace quarn::platform::faults
