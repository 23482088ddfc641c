#include "package/cbcdecryptor.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "package/cryptofaults.h"
#include "package/outcome.h"
#include "tests/support/outcomes.h"
#include "tests/support/packagemaker.h"

using quarn::package::CbcDecryptor;

namespace {

using Block = std::array<unsigned char, 16>;

Block Filled(unsigned char first) {
    Block block{};
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<unsigned char>(first + 7 * i);
    return block;
}

std::string Blocks(std::size_t count, char seed) {
    std::string text;
    for (std::size_t i = 0; i < count * 16; ++i)
        text.push_back(static_cast<char>(seed + static_cast<char>(i * 31 % 251)));
    return text;
}

// One stream: set up with a key and an IV, then its ciphertext decrypted in the given pieces.
struct Stream {
    Block key;
    Block iv;
    std::vector<std::size_t> pieces;  // in blocks
    bool refused = false;             // the library refuses this set-up
};

// Decrypts the stream's ciphertext with `cipher`, piece by piece; empty when refused. A view's
// way: a new chain under the key already set (Rechain) when `lastKey` is that key, else a set-up.
std::string DecryptStream(CbcDecryptor& cipher, const Stream& stream, const std::string& ciphertext,
                          const Block* lastKey) {
    quarn::package::faults::FailCipherSetUp(stream.refused);
    const bool rechain = lastKey != nullptr && *lastKey == stream.key && cipher.keyed();
    const Outcome set = rechain ? cipher.Rechain(stream.iv.data())
                                : cipher.Init(stream.key.data(), stream.iv.data());
    quarn::package::faults::FailCipherSetUp(false);
    std::string plain(ciphertext.size(), '\0');
    if (set != Outcome::Ok) {
        unsigned char block[16] = {};
        EXPECT_FALSE(cipher.keyed());
        EXPECT_FALSE(cipher.Decrypt(block, block, sizeof block)) << "no context after a refusal";
        return {};
    }
    std::size_t done = 0;
    for (std::size_t blocks : stream.pieces) {
        auto* out = reinterpret_cast<unsigned char*>(plain.data()) + done;
        EXPECT_TRUE(cipher.Decrypt(reinterpret_cast<const unsigned char*>(ciphertext.data()) + done,
                                   out, blocks * 16));
        done += blocks * 16;
    }
    return plain;
}

}  // namespace

// A view starts a new chain on its one decryptor for every read: whether the key stays (a new
// chain only), changes or comes back (a set-up), and whether a step in between was refused, each
// stream decrypts exactly as it does on a decryptor of its own, to the plaintext it was made from.
TEST(CbcDecryptor, NewChainsDecryptAsAFreshDecryptor) {
    const Block keyA = Filled(1), keyB = Filled(2);
    const struct Case {
        const char* name;
        std::vector<Stream> streams;
    } cases[] = {
        {"same key, new IVs",
         {{keyA, Filled(10), {1}}, {keyA, Filled(11), {3, 1}}, {keyA, Filled(12), {2}}}},
        {"same key and IV again, the chain starts over",
         {{keyA, Filled(10), {2}}, {keyA, Filled(10), {1, 1}}}},
        {"key changes and comes back",
         {{keyA, Filled(10), {2}}, {keyB, Filled(10), {2}}, {keyA, Filled(13), {1, 2}}}},
        {"a refused new chain between two with the same key",
         {{keyA, Filled(10), {2}}, {keyA, Filled(14), {1}, true}, {keyA, Filled(15), {2}}}},
        {"refused first", {{keyB, Filled(10), {1}, true}, {keyB, Filled(16), {4}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CbcDecryptor reused;
        const Block* lastKey = nullptr;
        for (std::size_t i = 0; i < c.streams.size(); ++i) {
            SCOPED_TRACE(i);
            const Stream& stream = c.streams[i];
            std::size_t blocks = 0;
            for (std::size_t piece : stream.pieces)
                blocks += piece;
            const std::string plaintext = Blocks(blocks, static_cast<char>('a' + i));
            const std::string ciphertext =
                quarn::testsupport::CbcEncrypt(stream.key.data(), stream.iv.data(), plaintext);
            CbcDecryptor fresh;
            const std::string once = DecryptStream(fresh, stream, ciphertext, nullptr);
            const std::string again = DecryptStream(reused, stream, ciphertext, lastKey);
            lastKey = &stream.key;
            EXPECT_TRUE(again == once);
            EXPECT_TRUE(once == (stream.refused ? std::string() : plaintext));
        }
    }
}
