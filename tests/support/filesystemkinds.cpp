/*
 * Sets the file layer's fault switches to match a kind, clearing earlier faults first so that none
 * carry over.
 */
#include "tests/support/filesystemkinds.h"

#include "platform/filefaults.h"

namespace quarn::testsupport {

void BehaveAs(const FileSystemKind& kind) {
    namespace faults = quarn::platform::faults;
    faults::ClearFileFaults();
    faults::ForbidUnnamedFiles(!kind.unnamedFiles);
    faults::ForbidRenameFlags(!kind.renameFlags);
    faults::ForbidHardLinks(!kind.hardLinks);
}

}  // namespace quarn::testsupport
