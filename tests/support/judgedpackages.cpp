#include "tests/support/judgedpackages.h"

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
    packages.push_back({"intact", intact, keys, Verdict::kWhole, "", ""});
    // Cut short by whole blocks: the padding count comes from whatever byte ends the cut, and
    // the format has no checksum to tell.
    for (std::size_t cut : {16u, 4096u, 100000u, 700000u}) {
        packages.push_back({"cut short by " + std::to_string(cut) + " bytes",
                            intact.substr(0, intact.size() - cut), keys, Verdict::kDamaged, "",
                            ""});
    }
    // A damaged block in the middle of a stored entry garbles that block and one bit of the
    // next: the entry's CRC-32 tells.
    std::string damaged = intact;
    const std::size_t entry = keys.find("keys/10.key");
    damaged[16 + (entry + 50000) / 16 * 16] ^= 0x5A;
    packages.push_back(
        {"damaged block inside keys/10.key", damaged, keys, Verdict::kDamaged, "keys/10.key", ""});
    packages.push_back({"a ZipCrypto entry", MakePackage(password, zipCrypto), zipCrypto,
                        Verdict::kUnverified, "secret.key",
                        "the entry is encrypted inside the ZIP archive"});
    packages.push_back({"a Deflate64 entry", MakePackage(password, deflate64), deflate64,
                        Verdict::kUnverified, "big.bin",
                        "Unsupported ZIP compression method (9: deflation-64-bit)"});
    return packages;
}

}  // namespace quarn::testsupport
