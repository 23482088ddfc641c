/*
 * Makes ZIP archives by running a Python script around the caller's lines. The prelude opens the
 * archive and defines functions that add entries with zipfile or note changes for later; the
 * epilogue closes the archive and applies those changes to its bytes. MakeZip joins the three
 * parts, runs them in a temporary directory and returns the resulting file's bytes. The changes
 * have to wait for the close, because the central directory is written only then.
 */
#include "tests/support/zipmaker.h"

#include <cstdlib>

#include "tests/support/packagemaker.h"
#include "tests/support/tempdir.h"

namespace quarn::testsupport {
namespace {

constexpr char kPrelude[] = R"(
import stat, struct, sys, zipfile, zlib
out = zipfile.ZipFile(sys.argv[1], 'w')
raw_names = []
patches = []
kinds = {'file': stat.S_IFREG, 'dir': stat.S_IFDIR, 'symlink': stat.S_IFLNK,
         'chardev': stat.S_IFCHR}
def add(name, data=b'', deflate=False, mode=0o600, kind='file', level=None):
    info = zipfile.ZipInfo(name, date_time=(2024, 5, 17, 10, 30, 0))
    info.create_system = 3
    info.external_attr = (kinds[kind] | mode) << 16
    if kind == 'dir':
        info.external_attr |= 0x10
    info.compress_type = zipfile.ZIP_DEFLATED if deflate else zipfile.ZIP_STORED
    out.writestr(info, data, compresslevel=level)
def add_raw(name_bytes, data=b''):
    # An ASCII stand-in of the same length, swapped for the real bytes once written.
    number, stand_in = len(raw_names), ''
    while len(stand_in) < len(name_bytes):
        stand_in += chr(ord('A') + number % 26)
        number //= 26
    stand_in = stand_in.encode()
    raw_names.append((stand_in, name_bytes))
    add(stand_in.decode(), data)
def patch_field(name, local_offset, central_offset, value, size):
    # A 2- or 4-byte field of the entry's local header and central directory record (None: not
    # in that header).
    patches.append((name.encode(), local_offset, central_offset, value, size))
def patch_local_field(name, local_offset, value, size):
    # The local header alone, the central directory record as it was.
    patches.append((name.encode(), local_offset, None, value, size))
def add_method(name, data, method):
    add(name, data)
    patch_field(name, 8, 10, method, 2)
def add_declaring(name, data, declared_size):
    add(name, data)
    patch_field(name, 22, 24, declared_size, 4)
def add_zipcrypto(name, data, password=b'zip pass'):
    # Traditional PKWARE encryption (ZipCrypto), which zipfile reads but cannot write: the
    # entry is stored, its bytes encrypted behind the 12-byte header, the flag set.
    def crc_byte(crc, byte):
        return zlib.crc32(bytes([byte]), crc ^ 0xffffffff) ^ 0xffffffff
    keys = [0x12345678, 0x23456789, 0x34567890]
    def update(byte):
        keys[0] = crc_byte(keys[0], byte)
        keys[1] = ((keys[1] + (keys[0] & 0xff)) * 134775813 + 1) & 0xffffffff
        keys[2] = crc_byte(keys[2], keys[1] >> 24)
    for byte in password:
        update(byte)
    crc = zlib.crc32(data)
    encrypted = bytearray()
    for byte in bytes(range(11)) + bytes([crc >> 24]) + data:
        t = (keys[2] | 2) & 0xffff
        encrypted.append(byte ^ (((t * (t ^ 1)) >> 8) & 0xff))
        update(byte)
    add(name, bytes(encrypted))
    patch_field(name, 6, 8, 1, 2)
    patch_field(name, 14, 16, crc, 4)
    patch_field(name, 22, 24, len(data), 4)
def add_raw_flagged(name_bytes, data=b''):
    # Flagged UTF-8 whatever its bytes are.
    number = len(raw_names)
    add_raw(name_bytes, data)
    patch_field(raw_names[number][0].decode(), 6, 8, 0x0800, 2)
central_names = []
def rename_in_central_directory(name, other):
    # Only the central directory's record gets the other name (of the same length).
    assert len(name) == len(other)
    central_names.append((name.encode(), other.encode()))
def add64(name, data):
    with out.open(zipfile.ZipInfo(name, date_time=(2024, 5, 17, 10, 30, 0)), 'w',
                  force_zip64=True) as f:
        f.write(data)
)";

constexpr char kEpilogue[] = R"(
out.close()
content = open(sys.argv[1], 'rb').read()
content = bytearray(content)
for name, local_offset, central_offset, value, size in patches:
    form = '<H' if size == 2 else '<I'
    at = content.find(name)
    while at >= 0:
        if local_offset is not None and content[at - 30:at - 26] == b'PK\x03\x04':
            content[at - 30 + local_offset:at - 30 + local_offset + size] = struct.pack(form, value)
        if central_offset is not None and content[at - 46:at - 42] == b'PK\x01\x02':
            content[at - 46 + central_offset:at - 46 + central_offset + size] = struct.pack(form, value)
        at = content.find(name, at + 1)
for name, other in central_names:
    at = content.find(name)
    while at >= 0:
        if content[at - 46:at - 42] == b'PK\x01\x02':
            content[at:at + len(name)] = other
        at = content.find(name, at + 1)
content = bytes(content)
for stand_in, name_bytes in raw_names:
    content = content.replace(stand_in, name_bytes)
open(sys.argv[1], 'wb').write(content)
)";

}  // namespace

// The caller's lines run at the top level of the script and so must start unindented. An empty
// result means that the script failed, for instance on an exception or a missing python3.
std::string MakeZip(const std::string& pythonLines) {
    TempDir dir;
    WriteFile(dir / "make.py", std::string(kPrelude) + pythonLines + "\n" + kEpilogue);
    std::string command = "python3 '" + (dir / "make.py") + "' '" + (dir / "out.zip") + "'";
    if (std::system(command.c_str()) != 0) return {};
    // The file is read into the result before dir is destroyed and takes the script and the
    // archive with it.
    return ReadFile(dir / "out.zip");
}

}  // namespace quarn::testsupport
