#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarn::archive {

// How CRC-32 is computed: carry-less multiplication (PCLMULQDQ, and VPCLMULQDQ where the
// processor has it) folds many bytes per step; the portable table runs on any processor.
enum class Crc32Engine { kPortable, kCarryless };

// The engine for a processor with or without carry-less multiplication, given the value of
// QUARN_CPU_FEATURES: "none" keeps to portable code, to rule the processor's extensions out when
// something looks wrong, or to test the code that runs without them.
Crc32Engine ChooseCrc32Engine(bool processorHasCarryless, const char* cpuFeatures);

// The engine chosen once for this process and processor.
Crc32Engine ActiveCrc32Engine();

// The ZIP CRC-32 of data, continued from crc (0 for the first piece).
std::uint32_t Crc32(std::uint32_t crc, const unsigned char* data, std::size_t size);
std::uint32_t Crc32With(Crc32Engine engine, std::uint32_t crc, const unsigned char* data,
                        std::size_t size);

}  // namespace quarn::archive
