#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Makes packages the way a producer of them does: D = MD5(P), K = MD5(D||S), IV = MD5(K||D||S),
// AES-128-CBC over the archive and its padding. Written independently of the code under test.
namespace quarn::testsupport {

using SaltBytes = std::array<unsigned char, 8>;
inline constexpr SaltBytes kDefaultSalt{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// An archive of exactly the given size: from 100 bytes on a whole ZIP archive holding one stored
// file of deterministic bytes, which every reader takes for sound; below that, the ZIP local
// file header signature and then deterministic bytes.
std::string FakeArchive(std::size_t size, std::uint32_t seed = 1);

// K and IV for a password (its bytes as given) and a salt.
void DeriveKeyAndIv(std::string_view password, const SaltBytes& salt, unsigned char key[16],
                    unsigned char iv[16]);

// AES-128-CBC without padding over whole blocks, from an explicit key and vector.
std::string CbcEncrypt(const unsigned char key[16], const unsigned char iv[16],
                       std::string_view blocks);

// The payload for an already padded plaintext (a whole number of 16-byte blocks).
std::string EncryptPadded(std::string_view password, const SaltBytes& salt,
                          std::string_view paddedPlaintext);

// Header + payload for an already padded plaintext.
std::string PackageFromPadded(std::string_view password, std::string_view paddedPlaintext,
                              const SaltBytes& salt = kDefaultSalt);

// Header + payload of an archive with PKCS#7 padding (1 to 16 bytes).
std::string MakePackage(std::string_view password, std::string_view archive,
                        const SaltBytes& salt = kDefaultSalt);

// The archive followed by `padding` bytes each holding `padding`, which need not make whole
// blocks: the caller decides what shape the plaintext has.
std::string PadWith(std::string_view archive, unsigned char padding);

std::string Header(const SaltBytes& salt = kDefaultSalt);

void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace quarn::testsupport
