#pragma once

#include <string>

#include "platform/fileerror.h"

namespace quarn::platform {

// Whether names that differ only in case name one file in `folder` (open for reading): vfat,
// exFAT and CIFS fold case, and so do ext4, f2fs and tmpfs folders marked casefold. Where the
// file system cannot say (FUSE, NFS, unknown kinds) a hidden temporary is made and looked up in
// other letters. False, with error, when the question cannot be answered.
[[nodiscard]] bool FolderFoldsCase(int folder, const std::string& shownFolder, bool& folds,
                                   FileError& error);

}  // namespace quarn::platform
