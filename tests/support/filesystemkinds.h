#pragma once

// The ways a file system may lack what the file placement prefers, for tests that must hold on
// each: vfat and exFAT (USB sticks, where keys often travel) lack all three.
namespace quarn::testsupport {

struct FileSystemKind {
    const char* name;
    bool unnamedFiles;
    bool renameFlags;
    bool hardLinks;
};

inline constexpr FileSystemKind kExt4Like{"ext4-like", true, true, true};
inline constexpr FileSystemKind kNoUnnamedFiles{"no unnamed files (CIFS, NFSv3)", false, true,
                                                true};
inline constexpr FileSystemKind kNoRenameFlags{"no renameat2 flags (NFS)", false, false, true};
inline constexpr FileSystemKind kNoRenameFlagsNoLinks{"no renameat2 flags, no hard links", false,
                                                      false, false};
inline constexpr FileSystemKind kUnnamedFilesNoRenameFlags{"unnamed files, no renameat2 flags",
                                                           true, false, true};
inline constexpr FileSystemKind kVfatLike{
    "no unnamed files, no renameat2 flags, no hard links (vfat, exFAT)", false, false, false};

// The kinds every writer of many files is tried on.
inline constexpr FileSystemKind kCommonFileSystems[] = {kExt4Like, kNoUnnamedFiles, kVfatLike};

// From now on the file layer behaves as on `kind` (and fails nowhere else).
void BehaveAs(const FileSystemKind& kind);

}  // namespace quarn::testsupport
