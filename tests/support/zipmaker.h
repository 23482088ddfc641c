#pragma once

#include <string>

// Makes ZIP archives with Python's zipfile, a producer independent of the code under test.
namespace quarn::testsupport {

// Runs the Python lines with these helpers in scope and returns the archive they built:
//   add(name, data=b'', deflate=False, mode=0o600, kind='file', level=None)
//       kind: 'file', 'dir', 'symlink' (data is the target), 'chardev'; level: zlib's, 0-9
//   add_raw(name_bytes, data=b'')  a stored file whose name bytes are written as given and
//       without the UTF-8 flag, the way Chinese Windows tools write CP936 names
//   add_raw_flagged(name_bytes, data=b'') the same, but flagged UTF-8 whatever the bytes
//   rename_in_central_directory(name, other)  only the central directory record of the entry
//       gets `other` (of the same length); its local header keeps `name`
//   add64(name, data)              a stored file with ZIP64 headers
//   patch_local_field(name, offset, value, size) a 2- or 4-byte field of the entry's local
//       header only, its central directory record as it was
//   add_method(name, data, method) a stored file whose headers name another method
//   add_declaring(name, data, size) a stored file whose headers declare another size
//   add_zipcrypto(name, data, password=b'zip pass') a stored file encrypted inside the ZIP
//       with ZipCrypto, as `zip -P` writes it
// Non-ASCII str names get the UTF-8 flag, as zipfile always does. Empty string on failure.
std::string MakeZip(const std::string& pythonLines);

}  // namespace quarn::testsupport
