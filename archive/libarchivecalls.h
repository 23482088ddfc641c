#pragma once

#include <archive.h>
#include <archive_entry.h>

namespace quarn::archive {

// The calls of libarchive the method decoder makes, taken from the library the first time an
// entry needs them. Only entries packed with the methods beyond stored and deflate do, which few
// archives hold, and linking the library would load it, and what it brings (libxml2, ICU,
// nettle, the compressors), into every command: about a millisecond at its start and more at its
// end, on every run of a script.
struct LibarchiveCalls {
    decltype(&::archive_read_new) readNew = nullptr;
    decltype(&::archive_read_free) readFree = nullptr;
    decltype(&::archive_read_support_format_zip_streamable) supportZipStreamable = nullptr;
    decltype(&::archive_read_open) readOpen = nullptr;
    decltype(&::archive_read_next_header) readNextHeader = nullptr;
    decltype(&::archive_read_data_block) readDataBlock = nullptr;
    decltype(&::archive_error_string) errorString = nullptr;
    decltype(&::archive_errno) errnoOf = nullptr;
    decltype(&::archive_set_error) setError = nullptr;
    decltype(&::archive_bzlib_version) bzlibVersion = nullptr;
    decltype(&::archive_liblzma_version) liblzmaVersion = nullptr;
    decltype(&::archive_libzstd_version) libzstdVersion = nullptr;
};

// The calls, loaded once for the process (from any thread); null when the library or one of
// them cannot be had, and then no method beyond stored and deflate is decoded.
const LibarchiveCalls* Libarchive();

}  // namespace quarn::archive
