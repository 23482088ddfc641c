/*
 * Computes CRC-32 with ISA-L or zlib, chosen once from the processor and the environment. Both
 * continue from the same running value, so the engine does not change the result.
 */
#include "archive/crc32.h"

#include <isa-l/crc.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace quarn::archive {
namespace {

bool ProcessorHasCarryless() {
    __builtin_cpu_init();
    // ISA-L's folding code needs SSE4.1 beside PCLMULQDQ; it picks its widest variant itself.
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

// crc32_z takes a size_t length, where zlib's crc32 would cut one of 4 GiB or more to 32 bits.
std::uint32_t PortableCrc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    return static_cast<std::uint32_t>(::crc32_z(crc, data, size));
}

}  // namespace

Crc32Engine ChooseCrc32Engine(bool processorHasCarryless, const char* cpuFeatures) {
    // Only the exact word counts: "None" leaves the choice to the processor.
    if (cpuFeatures != nullptr && std::strcmp(cpuFeatures, "none") == 0) {
        return Crc32Engine::kPortable;
    }
    return processorHasCarryless ? Crc32Engine::kCarryless : Crc32Engine::kPortable;
}

Crc32Engine ActiveCrc32Engine() {
    // Initialised once, even with several threads calling; later changes to the environment have
    // no effect.
    static const Crc32Engine engine =
        ChooseCrc32Engine(ProcessorHasCarryless(), std::getenv("QUARN_CPU_FEATURES"));
    return engine;
}

std::uint32_t Crc32With(Crc32Engine engine, std::uint32_t crc, const unsigned char* data,
                        std::size_t size) {
    // Keeps the running value when data is null, for which zlib would return 0.
    if (size == 0) return crc;
    if (engine == Crc32Engine::kCarryless) return ::crc32_gzip_refl(crc, data, size);
    return PortableCrc32(crc, data, size);
}

std::uint32_t Crc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    return Crc32With(ActiveCrc32Engine(), crc, data, size);
}

}  // namespace quarn::archive
