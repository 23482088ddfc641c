// Writes the seed corpora of the fuzz targets: seeds.cpp FOLDER makes FOLDER/job,
// FOLDER/payload, FOLDER/archive, FOLDER/readers and FOLDER/plan.

#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/packagemodel.h"
#include "tests/support/rawzip.h"

namespace {

const std::string kSalt("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
const std::string kMagic("QRN3\0\0\0\0", 8);

std::string ArchiveLike(std::size_t size) {
    std::string archive(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        archive[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    archive.replace(0, std::min<std::size_t>(4, size), std::string("PK\3\4").substr(0, size));
    return archive;
}

// The archive with `padding` bytes of padding, the last of them holding the count.
std::string Padded(std::size_t archiveSize, unsigned char padding) {
    return ArchiveLike(archiveSize) + std::string(padding, static_cast<char>(padding));
}

// Words of a small vocabulary, as configuration files hold them: deflate finds matches and
// literals alike.
std::string Text(std::size_t size) {
    static const char* const kWords[] = {"key", "server",     "host", "port", "8443",      "=",
                                         "\n",  "-----BEGIN", "MIIE", "Zq9x", "/etc/ssl/", "admin"};
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i)
        text += std::string(kWords[(i * 7 + i / 5) % std::size(kWords)]) + " ";
    text.resize(size);
    return text;
}

quarn::testsupport::RawEntry Packed(std::string name, std::string data, int level, int strategy) {
    quarn::testsupport::RawEntry entry = quarn::testsupport::RawFile(std::move(name), data);
    entry.packed = quarn::testsupport::Deflate(data, level, strategy);
    return entry;
}

// Archives for both readers at once: zlib's levels and strategies, data that inflates past a
// 256 KiB piece from a few hundred bytes, small entries whose ends lie at the edge of the 64 KiB
// window they are read through, and damage of each kind.
std::vector<std::pair<std::string, std::string>> ReaderArchives() {
    using namespace quarn::testsupport;
    constexpr std::size_t kPiece = 256 * 1024;
    constexpr std::size_t kWindow = 64 * 1024;
    std::vector<RawEntry> levels;
    for (int level = 0; level <= 9; ++level)
        levels.push_back(Packed("level" + std::to_string(level), Text(700), level, 0));
    int n = 0;
    for (int strategy : {Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED})
        levels.push_back(Packed("strategy" + std::to_string(n++), Text(700), 6, strategy));
    const std::vector<RawEntry> pieces = {
        Packed("a", std::string(kPiece + 100, 'a'), 9, Z_DEFAULT_STRATEGY),
        Packed("zeros", std::string(2 * kPiece + 60, '\0'), 9, Z_DEFAULT_STRATEGY),
        Packed("text", Text(kPiece + 1), 9, Z_DEFAULT_STRATEGY), RawFile("stored", Text(300))};
    // Four entries named in 10 bytes, each of 16,354 bytes of data behind its 40-byte header,
    // end at the last byte of the window that begins with the first one's data; here the fourth
    // ends one byte short of it, at it, or one byte past it, and a small fifth follows.
    std::vector<std::pair<std::string, std::string>> archives;
    for (int past : {-1, 0, 1}) {
        std::vector<RawEntry> window;
        for (std::size_t i = 0; i < 5; ++i) {
            std::size_t size = (kWindow + 40) / 4 - 40;
            if (i == 3) size = static_cast<std::size_t>(static_cast<long>(size) + past);
            if (i == 4) size = 100;
            std::string name = "entry-" + std::to_string(1000 + i);
            // Level 0 writes one stored block, behind a header of 5 bytes.
            window.push_back(i % 2 == 0 ? RawFile(name, Text(size))
                                        : Packed(name, Text(size - 5), 0, Z_DEFAULT_STRATEGY));
        }
        archives.emplace_back("window" + std::to_string(past + 1), RawZip(window));
    }
    std::vector<RawEntry> crc = pieces;
    crc[0].declaredCrc = 0x12345678;
    std::vector<RawEntry> cut = pieces;
    cut[2].declaredCompressedSize = static_cast<std::uint32_t>(cut[2].packed->size() - 1);
    std::vector<RawEntry> sized = pieces;
    sized[1].declaredSize = static_cast<std::uint32_t>(2 * kPiece + 59);
    std::string flipped = RawZip(pieces);
    flipped[30 + 1 + 100] ^= 0x20;  // in the stream of the first entry, named "a"
    for (const auto& [name, entries] : std::vector<std::pair<std::string, std::vector<RawEntry>>>{
             {"levels", levels}, {"pieces", pieces}, {"crc", crc}, {"cut", cut}, {"sized", sized}})
        archives.emplace_back(name, RawZip(entries));
    archives.emplace_back("flipped", flipped);
    return archives;
}

bool Write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out.good();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: fuzz_seeds FOLDER\n", stderr);
        return 2;
    }
    std::string folder = argv[1];
    ::mkdir(folder.c_str(), 0755);
    ::mkdir((folder + "/job").c_str(), 0755);
    ::mkdir((folder + "/payload").c_str(), 0755);
    ::mkdir((folder + "/archive").c_str(), 0755);
    ::mkdir((folder + "/readers").c_str(), 0755);
    ::mkdir((folder + "/plan").c_str(), 0755);

    // Plaintexts of the shapes that matter: one block, one chunk, a chunk and a block, several
    // chunks, and padding counts from 0 to past the final chunk.
    struct Shape {
        std::size_t archive;
        unsigned char padding;
    };
    const Shape shapes[] = {{5, 11},    {1008, 16}, {1024, 16}, {1040, 0},  {2000, 16},
                            {2048, 16}, {3000, 8},  {1025, 15}, {1024, 32}, {2047, 17}};
    std::vector<std::string> plaintexts;
    for (const Shape& shape : shapes)
        plaintexts.push_back(Padded(shape.archive, shape.padding));

    bool ok = true;
    int index = 0;
    for (const std::string& plain : plaintexts) {
        std::string name = std::to_string(index++);
        // Payload target: selector, plaintext.
        ok &= Write(folder + "/payload/" + name, std::string(1, '\0') + plain);
        ok &= Write(folder + "/payload/" + name + "-chinese", std::string(1, '\1') + plain);
        // Job target: password length, password, package.
        std::string password = "correct horse";
        std::string package = quarn::testsupport::ModelPackage(password, kSalt, plain);
        ok &= Write(folder + "/job/" + name,
                    std::string(1, static_cast<char>(password.size())) + password + package);
    }
    ok &= Write(folder + "/job/header-only", std::string(1, '\3') + "abc" + kMagic + kSalt);
    ok &= Write(folder + "/job/short-salt", std::string(1, '\3') + "abc" + kMagic + "1234");
    ok &= Write(folder + "/job/bad-magic",
                std::string(1, '\3') + std::string("abcQRN4\0\0\0\0", 11) + kSalt);

    // Archive target: archives of the shapes extraction must judge.
    using namespace quarn::testsupport;
    RawEntry deflated = RawFile("keys/server.key", std::string(300, 'k'));
    deflated.deflated = true;
    RawEntry utf8 = RawFile("\xE5\xAF\x86\xE9\x92\xA5/k", "utf-8");
    utf8.utf8 = true;
    RawEntry renamed = RawFile("benign.txt", "x");
    renamed.localName = "../x.txt";
    const std::vector<std::pair<std::string, std::string>> archives = {
        {"files", RawZip({RawFolder("keys/"), deflated, RawFile("keys/ca.pem", "ca", 0644),
                          RawFile("top.txt", "top"), utf8})},
        {"zip64-end", RawZip({RawFile("a", "a"), RawFolder("b/")}, {.zip64End = true})},
        {"special", RawZip({RawFile("a", "a"), RawSpecial("fifo", S_IFIFO, "piped"),
                            RawSpecial("link", S_IFLNK, "/etc")})},
        {"conflicts", RawZip({RawFile("a", "1"), RawFile("a/b", "2"), RawFile("c", "3"),
                              RawFile("c", "4"), RawFile("./d//e", "5")})},
        {"escapes", RawZip({RawFile("../up", "1"), RawFile("/abs", "2"), renamed})},
        {"cp936", RawZip({RawFile("\xC3\xDC\xD4\xBF.key", "gbk")})},
    };
    for (const auto& [name, archive] : archives) {
        ok &= Write(folder + "/archive/" + name, archive);
        ok &= Write(folder + "/readers/" + name, archive);
    }
    for (const auto& [name, archive] : ReaderArchives())
        ok &= Write(folder + "/readers/" + name, archive);

    // Plan target: listings, one entry a line, a kind byte then the name.
    const std::vector<std::pair<std::string, std::string>> listings = {
        {"files", "dkeys/\nfkeys/server.key\nfkeys/ca.pem\nftop.txt\nf./d//e\nd./\n"},
        {"conflicts", "fa\nfa/b\nfc\nfc\nda/\n"},
        {"escapes", "f../up\nf/abs\nfa/../../x\nf.\nf\n"},
        {"kinds",
         "fa\nllink\nhhard\nedark\n\x04"
         "fifo\n"},
        {"order", "fx/y/z\nfX/y\ndx/Y/\nfx/y\nfx\nfx/Y/z\n"},
        {"case", "fKey.pem\nfkey.pem\nfKeys/a\nfkeys/A\nf\xC3\x84.txt\nf\xC3\xA4.txt\n"},
    };
    for (const auto& [name, listing] : listings)
        ok &= Write(folder + "/plan/" + name, listing);
    return ok ? 0 : 1;
}
