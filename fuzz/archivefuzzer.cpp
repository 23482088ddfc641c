// The archive path on arbitrary archive bytes, wrapped in a package under a fixed password:
// list, check and extract into a scratch folder. Whatever the bytes, nothing is written outside
// the folder, nothing there is partial or a temporary, and the commands agree with each other.
// Input: the archive.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entrydata.h"
#include "archive/entrylist.h"
#include "archive/extractor.h"
#include "archive/zipverifier.h"
#include "fuzz/harnessfiles.h"
#include "package/decryptedview.h"
#include "package/outcome.h"
#include "tests/support/packagemodel.h"

namespace {

namespace fs = std::filesystem;
using quarn::Outcome;
using quarn::archive::EntryInfo;
using quarn::archive::EntryType;

constexpr std::string_view kSalt("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
constexpr std::string_view kPassword = "correct horse";

[[noreturn]] void Broken(const std::string& what) {
    std::fprintf(stderr, "archive path broken: %s\n", what.c_str());
    std::abort();
}

// "a//./b" as extraction places it: "a/b".
std::string Placed(std::string_view name) {
    std::string path;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        std::string part(name.substr(start, slash - start));
        if (!part.empty() && part != ".") path += (path.empty() ? "" : "/") + part;
        start = slash + 1;
    }
    return path;
}

// Every file extraction left is an entry of the archive, with all the bytes it declares; no
// link, no special file, no temporary.
void CheckExtracted(const std::string& out, const std::vector<EntryInfo>& entries,
                    std::size_t placed) {
    std::map<std::string, const EntryInfo*> files;
    for (const EntryInfo& entry : entries) {
        if (entry.type == EntryType::kFile) files[Placed(entry.name)] = &entry;
    }
    std::size_t found = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(out, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) Broken("the extracted tree cannot be walked: " + error.message());
        const std::string name = it->path().lexically_relative(out).string();
        if (it->is_symlink()) Broken("a symbolic link: " + name);
        if (it->is_directory()) continue;
        if (!it->is_regular_file()) Broken("a special file: " + name);
        auto entry = files.find(name);
        if (entry == files.end()) Broken("a file no entry names: " + name);
        const EntryInfo& info = *entry->second;
        if (info.sizeKnown && it->file_size() != info.size) Broken("a partial file: " + name);
        ++found;
    }
    if (found != placed) Broken("the summary counts other files than there are");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const quarn::testsupport::TempDir& scratch = quarn::fuzz::ScratchFolder();
    const std::string package = scratch / "p.qn";
    const std::string out = scratch / "out";
    // The archive with its PKCS#7 padding, so that every input is a sound package.
    std::string plaintext(reinterpret_cast<const char*>(data), size);
    plaintext.append(16 - size % 16, static_cast<char>(16 - size % 16));
    quarn::fuzz::WriteWhole(package, quarn::testsupport::ModelPackage(kPassword, kSalt, plaintext));
    quarn::package::DecryptedView view(kPassword, {});
    if (view.Open(package) != Outcome::Ok) return 0;

    std::vector<EntryInfo> entries;
    if (!quarn::archive::ListEntries(view, entries).ok()) return 0;
    const Outcome checked = quarn::archive::VerifyEveryEntry(view, 1).outcome;

    quarn::archive::ExtractSummary summary;
    const Outcome extracted =
        quarn::archive::ExtractEntries(view, entries, {out, false, 1, {}}, summary).outcome;
    if (extracted == Outcome::Ok && checked != Outcome::Ok) {
        Broken("extract succeeded where check failed with " +
               std::to_string(quarn::CodeOf(checked)));
    }
    std::error_code error;
    if (fs::exists(out, error)) CheckExtracted(out, entries, summary.files);
    for (const auto& entry : fs::directory_iterator(scratch.path())) {
        const std::string name = entry.path().filename().string();
        if (name != "p.qn" && name != "out") Broken("written beside the folder: " + name);
    }
    fs::remove_all(out, error);
    return 0;
}
