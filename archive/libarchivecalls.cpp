#include "archive/libarchivecalls.h"

#include <dlfcn.h>

namespace quarn::archive {
namespace {

template <class Call>
bool Take(void* library, const char* name, Call& call) {
    call = reinterpret_cast<Call>(::dlsym(library, name));
    return call != nullptr;
}

const LibarchiveCalls* Load() {
    // The library the build was made against, by its soname: the one the package depends on.
    void* library = ::dlopen(QUARN_LIBARCHIVE_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static LibarchiveCalls calls;
    const bool all =
        Take(library, "archive_read_new", calls.readNew) &&
        Take(library, "archive_read_free", calls.readFree) &&
        Take(library, "archive_read_support_format_zip_streamable", calls.supportZipStreamable) &&
        Take(library, "archive_read_open", calls.readOpen) &&
        Take(library, "archive_read_next_header", calls.readNextHeader) &&
        Take(library, "archive_read_data_block", calls.readDataBlock) &&
        Take(library, "archive_error_string", calls.errorString) &&
        Take(library, "archive_errno", calls.errnoOf) &&
        Take(library, "archive_set_error", calls.setError) &&
        Take(library, "archive_bzlib_version", calls.bzlibVersion) &&
        Take(library, "archive_liblzma_version", calls.liblzmaVersion) &&
        Take(library, "archive_libzstd_version", calls.libzstdVersion);
    // Kept loaded for the process either way: what it gave may still be in use.
    return all ? &calls : nullptr;
}

}  // namespace

const LibarchiveCalls* Libarchive() {
    static const LibarchiveCalls* const calls = Load();
    return calls;
}

}  // namespace quarn::archive
