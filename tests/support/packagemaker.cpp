/*
 * Builds key packages for tests: a header with the salt, then the archive, padded and encrypted
 * with AES-128 in CBC mode. MakePackage runs the whole path, through PadWith, PackageFromPadded
 * and EncryptPadded, which derives key and IV from password and salt. The steps can also be called
 * one by one, so that a test can choose its own padding. FakeArchive supplies repeatable archive
 * bytes, and small helpers read and write files.
 */
#include "tests/support/packagemaker.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace quarn::testsupport {
namespace {

std::string Md5(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), size);
}

std::string_view AsChars(const SaltBytes& salt) {
    return {reinterpret_cast<const char*>(salt.data()), salt.size()};
}

}  // namespace

namespace {

// The CRC-32 that ZIP uses, with its table built on the first call. Empty input gives 0, the
// complement of the starting value.
std::uint32_t Crc32(std::string_view bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t crc = n;
            // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
            // polynomial is applied only when that bit was set.
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
            entries[n] = crc;
        }
        return entries;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes)
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// ZIP stores numbers with the low byte first: 0x031E goes in as 1E 03.
void Put16(std::string& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<char>(value & 0xFF);
    out[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, std::size_t at, std::uint32_t value) {
    Put16(out, at, value & 0xFFFF);
    Put16(out, at + 2, value >> 16);
}

// The fewest bytes a ZIP archive holding one file needs: local header, central directory record
// and end record, with a one-byte name twice.
constexpr std::size_t kSmallestArchive = 30 + 1 + 46 + 1 + 22;

// One stored file "f" whose bytes are the deterministic bytes already in `archive` at its
// place, wrapped in the headers, directory and end record around them.
void FrameAsZip(std::string& archive) {
    // For 1,000 bytes the data takes 900, the central directory starts at 931 and the end record
    // at 978, whose 22 bytes reach exactly to the end.
    const std::size_t dataSize = archive.size() - kSmallestArchive;
    const std::uint32_t crc = Crc32(std::string_view(archive).substr(31, dataSize));
    const std::size_t central = 31 + dataSize;
    const std::size_t end = central + 47;
    // The pseudorandom bytes around the data are wiped, so that each field not set below reads as
    // zero, among them the compression method, where zero means stored.
    std::fill(archive.begin(), archive.begin() + 31, '\0');
    std::fill(archive.begin() + static_cast<std::ptrdiff_t>(central), archive.end(), '\0');
    Put32(archive, 0, 0x04034B50);  // local file header
    Put16(archive, 4, 10);          // version needed
    Put16(archive, 12, 0x21);       // 1980-01-01
    Put32(archive, 14, crc);
    Put32(archive, 18, static_cast<std::uint32_t>(dataSize));
    Put32(archive, 22, static_cast<std::uint32_t>(dataSize));
    Put16(archive, 26, 1);
    archive[30] = 'f';
    Put32(archive, central, 0x02014B50);  // central directory record
    Put16(archive, central + 4, 0x031E);  // made on Unix
    Put16(archive, central + 6, 10);
    Put16(archive, central + 14, 0x21);
    Put32(archive, central + 16, crc);
    Put32(archive, central + 20, static_cast<std::uint32_t>(dataSize));
    Put32(archive, central + 24, static_cast<std::uint32_t>(dataSize));
    Put16(archive, central + 28, 1);
    // The upper half of the external attributes holds the Unix mode, here a regular file that only
    // its owner may read and write.
    Put32(archive, central + 38, 0100600u << 16);
    archive[central + 46] = 'f';
    Put32(archive, end, 0x06054B50);  // end of central directory
    Put16(archive, end + 8, 1);
    Put16(archive, end + 10, 1);
    Put32(archive, end + 12, 47);
    Put32(archive, end + 16, static_cast<std::uint32_t>(central));
}

}  // namespace

// The same size and seed give the same bytes. Sizes that can hold the ZIP framing, and fit its
// 32-bit fields, become a real one-file archive; others only start with a local header's
// signature.
std::string FakeArchive(std::size_t size, std::uint32_t seed) {
    std::string archive(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& c : archive) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat after a short period.
        c = static_cast<char>(state >> 24);
    }
    if (size >= kSmallestArchive && size <= 0xFFFFFFFFu) {
        FrameAsZip(archive);
        return archive;
    }
    const char signature[] = {0x50, 0x4B, 0x03, 0x04};
    for (std::size_t i = 0; i < 4 && i < size; ++i)
        archive[i] = signature[i];
    return archive;
}

// Three chained MD5 digests: the password's, then the key from that digest and the salt, then the
// IV from the key, the first digest and the salt. The order of the parts matters, as another order
// gives another key.
void DeriveKeyAndIv(std::string_view password, const SaltBytes& salt, unsigned char key[16],
                    unsigned char iv[16]) {
    std::string d = Md5(password);
    std::string k = Md5(d + std::string(AsChars(salt)));
    std::string v = Md5(k + d + std::string(AsChars(salt)));
    std::copy(k.begin(), k.end(), key);
    std::copy(v.begin(), v.end(), iv);
}

std::string CbcEncrypt(const unsigned char key[16], const unsigned char iv[16],
                       std::string_view blocks) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key, iv);
    // Without OpenSSL's own padding the output is as long as the input, which has to be whole
    // blocks already.
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    std::string out(blocks.size(), '\0');
    int produced = 0;
    EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &produced,
                      reinterpret_cast<const unsigned char*>(blocks.data()),
                      static_cast<int>(blocks.size()));
    return out;
}

std::string EncryptPadded(std::string_view password, const SaltBytes& salt,
                          std::string_view paddedPlaintext) {
    EXPECT_EQ(paddedPlaintext.size() % 16, 0u) << "plaintext must be whole blocks";
    unsigned char key[16], iv[16];
    DeriveKeyAndIv(password, salt, key, iv);
    return CbcEncrypt(key, iv, paddedPlaintext);
}

std::string Header(const SaltBytes& salt) {
    // The length is given because the text holds NUL bytes, at the first of which the string would
    // otherwise end.
    return std::string("QRN3\0\0\0\0", 8) + std::string(AsChars(salt));
}

std::string PackageFromPadded(std::string_view password, std::string_view paddedPlaintext,
                              const SaltBytes& salt) {
    return Header(salt) + EncryptPadded(password, salt, paddedPlaintext);
}

// Takes any count, fitting or not: 3 appends three bytes of value 3, and 0 appends nothing.
std::string PadWith(std::string_view archive, unsigned char padding) {
    return std::string(archive) + std::string(padding, static_cast<char>(padding));
}

std::string MakePackage(std::string_view password, std::string_view archive,
                        const SaltBytes& salt) {
    // Always 1 to 16: 1,000 bytes get 8, and 32 bytes get a full block of 16, so the last byte
    // always holds a count.
    auto padding = static_cast<unsigned char>(16 - archive.size() % 16);
    return PackageFromPadded(password, PadWith(archive, padding), salt);
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool FileExists(const std::string& path) {
    struct stat info {};
    // Does not follow symbolic links, so a link with no target still counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace quarn::testsupport
