#include "tests/support/zipmaker.h"

#include <cstdlib>

#include "tests/support/packagemaker.h"
#include "tests/support/tempdir.h"

namespace quarn::testsupport {
namespace {

constexpr char kPrelude[] = R"(
import stat, sys, zipfile
out = zipfile.ZipFile(sys.argv[1], 'w')
raw_names = []
kinds = {'file': stat.S_IFREG, 'dir': stat.S_IFDIR, 'symlink': stat.S_IFLNK,
         'chardev': stat.S_IFCHR, 'fifo': stat.S_IFIFO}
def add(name, data=b'', deflate=False, mode=0o600, kind='file'):
    info = zipfile.ZipInfo(name, date_time=(2024, 5, 17, 10, 30, 0))
    info.create_system = 3
    info.external_attr = (kinds[kind] | mode) << 16
    if kind == 'dir':
        info.external_attr |= 0x10
    info.compress_type = zipfile.ZIP_DEFLATED if deflate else zipfile.ZIP_STORED
    out.writestr(info, data)
def add_raw(name_bytes, data=b''):
    # An ASCII stand-in of the same length, swapped for the real bytes once written.
    stand_in = ('~' * len(name_bytes)).encode()
    raw_names.append((stand_in, name_bytes))
    add(stand_in.decode(), data)
def add64(name, data):
    with out.open(zipfile.ZipInfo(name, date_time=(2024, 5, 17, 10, 30, 0)), 'w',
                  force_zip64=True) as f:
        f.write(data)
)";

constexpr char kEpilogue[] = R"(
out.close()
content = open(sys.argv[1], 'rb').read()
for stand_in, name_bytes in raw_names:
    content = content.replace(stand_in, name_bytes)
open(sys.argv[1], 'wb').write(content)
)";

}  // namespace

std::string MakeZip(const std::string& pythonLines) {
    TempDir dir;
    WriteFile(dir / "make.py", std::string(kPrelude) + pythonLines + "\n" + kEpilogue);
    std::string command = "python3 '" + (dir / "make.py") + "' '" + (dir / "out.zip") + "'";
    if (std::system(command.c_str()) != 0) return {};
    return ReadFile(dir / "out.zip");
}

}  // namespace quarn::testsupport
