#include "tests/support/judgedpackages.h"

#include <algorithm>
#include <cstdint>

#include "tests/support/packagemaker.h"
#include "tests/support/zipmaker.h"

namespace quarn::testsupport {
namespace {

// Twenty key files of about 100 KB: the even ones stored random bytes, the odd ones deflated
// text.
constexpr char kKeyFiles[] = R"(
import random
for i in range(20):
    if i % 2 == 0:
        add('keys/%02d.key' % i, random.Random(i).randbytes(100000))
    else:
        lines = b''.join(b'key %d line %d %x\n' % (i, n, random.Random(i * n).getrandbits(64))
                         for n in range(3000))
        add('keys/%02d.key' % i, lines, deflate=True)
)";

// The key files and a filler file sized so that the archive ends 8 bytes short of whole
// 1,024-byte chunks, which its 8 bytes of padding fill. Cut by any of the lengths below, such a
// package loses archive bytes and keeps a final chunk of 352 bytes or more, which any padding
// count fits: it decrypts, as the packages of the field cut short do, and only the archive can
// tell.
std::string KeyFilesSizedForCuts() {
    const std::string unfilled = MakeZip(std::string(kKeyFiles) + "add('filler.txt')");
    if (unfilled.empty()) return {};
    const std::size_t filler = (1024 + 1016 - unfilled.size() % 1024) % 1024;
    return MakeZip(std::string(kKeyFiles) + "add('filler.txt', b'f' * " + std::to_string(filler) +
                   ")");
}

std::uint32_t Le(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The archive a package cut by `cut` bytes still holds: what was decrypted, less the padding
// count its last byte gives.
std::size_t KeptAfterCut(const std::string& archive, std::size_t cut) {
    const std::size_t decrypted = archive.size() + 8 - cut;
    return decrypted - static_cast<unsigned char>(archive[decrypted - 1]);
}

// The entry whose local header or data the first `kept` bytes of the archive end in, its name as
// far as it is kept; empty when they end between entries or in the central directory.
std::string EntryCutAt(const std::string& archive, std::size_t kept) {
    for (std::size_t at = 0; archive.compare(at, 4, "PK\3\4") == 0;) {
        const std::size_t nameLength = Le(archive, at + 26, 2);
        const std::size_t end =
            at + 30 + nameLength + Le(archive, at + 28, 2) + Le(archive, at + 18, 4);
        if (kept < at + 30) return {};
        if (kept < end) return archive.substr(at + 30, std::min(nameLength, kept - at - 30));
        at = end;
    }
    return {};
}

}  // namespace

std::vector<JudgedPackage> PackagesToJudge(std::string_view password) {
    using Verdict = JudgedPackage::Verdict;
    const std::string keys = KeyFilesSizedForCuts();
    const std::string zipCrypto =
        MakeZip(std::string(kKeyFiles) + "add_zipcrypto('secret.key', b'zip crypto' * 1000)\n");
    const std::string deflate64 =
        MakeZip(std::string(kKeyFiles) + "add_method('big.bin', b'windows' * 1000, 9)\n");
    if (keys.empty() || zipCrypto.empty() || deflate64.empty()) return {};

    const std::string intact = MakePackage(password, keys);
    std::vector<JudgedPackage> packages;
    packages.push_back({"intact", intact, keys, Verdict::kWhole, "", "", false});
    // Cut short by whole blocks: the padding count comes from whatever byte ends the cut, and
    // the format has no checksum to tell.
    for (std::size_t cut : {16u, 4096u, 100000u, 700000u}) {
        packages.push_back({"cut short by " + std::to_string(cut) + " bytes",
                            intact.substr(0, intact.size() - cut), keys, Verdict::kDamaged,
                            EntryCutAt(keys, KeptAfterCut(keys, cut)), "", true});
    }
    // A damaged block in the middle of a stored entry garbles that block and one bit of the
    // next: the entry's CRC-32 tells.
    std::string damaged = intact;
    const std::size_t entry = keys.find("keys/10.key");
    damaged[16 + (entry + 50000) / 16 * 16] ^= 0x5A;
    packages.push_back({"damaged block inside keys/10.key", damaged, keys, Verdict::kDamaged,
                        "keys/10.key", "", false});
    packages.push_back({"a ZipCrypto entry", MakePackage(password, zipCrypto), zipCrypto,
                        Verdict::kUnverified, "secret.key",
                        "the entry is encrypted inside the ZIP archive", false});
    packages.push_back({"a Deflate64 entry", MakePackage(password, deflate64), deflate64,
                        Verdict::kUnverified, "big.bin",
                        "Unsupported ZIP compression method (9: deflation-64-bit)", false});
    return packages;
}

}  // namespace quarn::testsupport
