#include "tests/support/packagemaker.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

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

std::string FakeArchive(std::size_t size, std::uint32_t seed) {
    std::string archive(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& c : archive) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    const char signature[] = {0x50, 0x4B, 0x03, 0x04};
    for (std::size_t i = 0; i < 4 && i < size; ++i)
        archive[i] = signature[i];
    return archive;
}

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
    return std::string("QRN3\0\0\0\0", 8) + std::string(AsChars(salt));
}

std::string PackageFromPadded(std::string_view password, std::string_view paddedPlaintext,
                              const SaltBytes& salt) {
    return Header(salt) + EncryptPadded(password, salt, paddedPlaintext);
}

std::string PadWith(std::string_view archive, unsigned char padding) {
    return std::string(archive) + std::string(padding, static_cast<char>(padding));
}

std::string MakePackage(std::string_view password, std::string_view archive,
                        const SaltBytes& salt) {
    auto padding = static_cast<unsigned char>(16 - archive.size() % 16);
    return PackageFromPadded(password, PadWith(archive, padding), salt);
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool FileExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace quarn::testsupport
