#include "ScanCoder.h"

#include "FidelityKernels.h"

#include <cstring>

namespace {

// For each byte of a block's 64 flags in natural order (its eight coefficients), and each value
// of it, those flags at their zigzag positions.
constexpr auto kZigzagOfNaturalByte = [] {
    std::array<int, 64> zigzag{};
    for (int k = 0; k < 64; ++k) {
        zigzag[size_t(kNaturalOrder[size_t(k)])] = k;
    }
    std::array<std::array<std::uint64_t, 256>, 8> table{};
    for (int byte = 0; byte < 8; ++byte) {
        for (int value = 0; value < 256; ++value) {
            for (int bit = 0; bit < 8; ++bit) {
                if (value & (1 << bit)) {
                    table[size_t(byte)][size_t(value)] |= 1ull << zigzag[size_t(8 * byte + bit)];
                }
            }
        }
    }
    return table;
}();

// For each level l below `levels`, which of a block's coefficients (natural order) have a
// magnitude of at least 2^l: plain lanes, in AVX2 code where the CPU has it.
KERNEL_CLONES void LevelFlags(const qint16* block, int levels, std::uint8_t (*flags)[64]) {
    for (int level = 0; level < levels; ++level) {
        const int least = 1 << level;
        for (int n = 0; n < 64; ++n) {
            const int value = block[n];
            flags[level][n] = (value < 0 ? -value : value) >= least;
        }
    }
}

// Flags of 0 or 1, one a coefficient in natural order, as bits at the zigzag positions.
std::uint64_t ZigzagMask(const std::uint8_t* flags) {
    std::uint64_t mask = 0;
    for (size_t byte = 0; byte < 8; ++byte) {
        std::uint64_t eight;
        std::memcpy(&eight, flags + 8 * byte, 8);
        // Each flag's bit gathered into the top byte, the first flag lowest.
        const auto bits = size_t((eight * 0x0102040810204080ull) >> 56);
        mask |= kZigzagOfNaturalByte[byte][bits];
    }
    return mask;
}

} // namespace

void BlockLevels(const qint16* block, int levels, std::uint64_t* masks) {
    alignas(32) std::uint8_t flags[kMostLevels][64];
    LevelFlags(block, levels, flags);
    for (int level = 0; level < levels; ++level) {
        masks[level] = ZigzagMask(flags[level]);
    }
}
