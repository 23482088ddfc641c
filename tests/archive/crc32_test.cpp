/*
 * Holds the CRC-32 engines to a plain bit-by-bit computation, and checks the rule that picks an
 * engine from the processor's ability and a text setting. Both engines are compared with the
 * reference and not with each other, so an error they share would still show.
 */
#include "archive/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using quarn::archive::ChooseCrc32Engine;
using quarn::archive::Crc32Engine;
using quarn::archive::Crc32With;

namespace {

// The register starts as all ones and is inverted at the end, so empty input gives 0.
std::uint32_t BitwiseCrc32(const unsigned char* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in without a branch: a crc of 1 becomes 0xEDB88320, a crc of 2
        // becomes 1.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Both engines give the ZIP CRC-32 at every length and alignment the folding code treats apart
// (short tails, one vector, many), and carry a sum on from one piece to the next.
TEST(Crc32Test, BothEnginesGiveTheZipChecksum) {
    // The 64 spare bytes cover the longest length at the largest offset, which ends 13 + 32 = 45
    // bytes past 1 << 20.
    std::vector<unsigned char> bytes((1 << 20) + 64);
    std::mt19937 random(7);
    for (unsigned char& byte : bytes)
        byte = static_cast<unsigned char>(random());
    for (Crc32Engine engine : {Crc32Engine::kPortable, Crc32Engine::kCarryless}) {
        for (std::size_t length :
             {0u, 1u, 3u, 15u, 16u, 17u, 63u, 64u, 65u, 255u, 256u, 4103u, (1u << 20) + 13}) {
            for (std::size_t offset : {0u, 1u, 7u, 32u}) {
                SCOPED_TRACE(testing::Message() << "engine " << static_cast<int>(engine)
                                                << ", length " << length << ", offset " << offset);
                const unsigned char* data = bytes.data() + offset;
                const std::uint32_t expected = BitwiseCrc32(data, length);
                EXPECT_EQ(Crc32With(engine, 0, data, length), expected);
                // For lengths 0 and 1 the first piece is empty and must hand back its starting sum
                // unchanged.
                const std::size_t half = length / 2;
                EXPECT_EQ(
                    Crc32With(engine, Crc32With(engine, 0, data, half), data + half, length - half),
                    expected);
            }
        }
    }
}

TEST(Crc32Test, PortableCodeWhereTheProcessorLacksTheExtensionOrItIsTurnedOff) {
    struct Case {
        bool carryless;
        const char* setting;
        Crc32Engine engine;
    };
    const Case cases[] = {
        {true, nullptr, Crc32Engine::kCarryless}, {true, "", Crc32Engine::kCarryless},
        {true, "none", Crc32Engine::kPortable},   {false, nullptr, Crc32Engine::kPortable},
        {false, "none", Crc32Engine::kPortable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        EXPECT_EQ(ChooseCrc32Engine(c.carryless, c.setting), c.engine);
    }
}

}  // namespace
