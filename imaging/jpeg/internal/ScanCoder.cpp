#include "ScanCoder.h"

#include <immintrin.h>

namespace {

// For each byte of a block's mask in natural order (eight coefficients), and each value of it,
// those bits at their zigzag positions.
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

// A block's mask in natural order (bit n for coefficient n) as the same bits at their zigzag
// positions.
std::uint64_t ZigzagOfNatural(std::uint64_t natural) {
    std::uint64_t mask = 0;
    for (size_t byte = 0; byte < 8; ++byte) {
        mask |= kZigzagOfNaturalByte[byte][(natural >> (8 * byte)) & 0xFF];
    }
    return mask;
}

__attribute__((target("avx2"))) inline __m256i Load(const qint16* from) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
}

// Which of 32 magnitudes (16-bit lanes, unsigned) are at least `least`, one bit each, in order.
__attribute__((target("avx2"))) inline std::uint64_t AtLeast(__m256i first, __m256i second,
                                                             __m256i least) {
    const __m256i a = _mm256_cmpeq_epi16(_mm256_max_epu16(first, least), first);
    const __m256i b = _mm256_cmpeq_epi16(_mm256_max_epu16(second, least), second);
    // The packing interleaves the two inputs' 128-bit halves; the permutation puts them back.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8);
    return std::uint32_t(_mm256_movemask_epi8(bytes));
}

// Which of 32 bytes (unsigned) are at least `least`, one bit each, in order.
__attribute__((target("avx2"))) inline std::uint64_t BytesAtLeast(__m256i bytes, __m256i least) {
    return std::uint32_t(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(bytes, least), bytes)));
}

// A block's magnitudes, clamped to bytes and packed as the AVX2 code packs them, lie in four
// 128-bit lanes: coefficient n in lane ((n / 8) & 1) | (n / 32) * 2, at byte (n / 16 % 2) * 8
// + n % 8. For each half of the zigzag order (32 bytes, two lanes) and each source lane, the
// byte shuffle that takes that lane's bytes to their zigzag places (0x80: from another lane).
constexpr auto kZigzagShuffles = [] {
    std::array<std::array<std::array<std::uint8_t, 32>, 4>, 2> shuffles{};
    for (int k = 0; k < 64; ++k) {
        const int n = kNaturalOrder[size_t(k)];
        const int lane = ((n / 8) & 1) | (n / 32) * 2;
        for (int source = 0; source < 4; ++source) {
            shuffles[size_t(k / 32)][size_t(source)][size_t(k % 32)] =
                std::uint8_t(source == lane ? (n / 16 % 2) * 8 + n % 8 : 0x80);
        }
    }
    return shuffles;
}();

// AVX2: the magnitudes put in zigzag order once, as bytes (clamped at 255, which keeps every
// comparison with 2^l below 2^8), and each level's bits by a comparison and a move of the
// lanes' top bits. Levels from 8 up take the magnitudes in full, in natural order.
__attribute__((target("avx2"))) void BlockLevelsAvx2(const qint16* blocks, size_t count, int levels,
                                                     std::uint64_t* masks) {
    __m256i shuffles[2][4];
    for (size_t half = 0; half < 2; ++half) {
        for (size_t source = 0; source < 4; ++source) {
            shuffles[half][source] = _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(kZigzagShuffles[half][source].data()));
        }
    }
    const __m256i byteMost = _mm256_set1_epi16(255);
    for (size_t b = 0; b < count; ++b, masks += levels) {
        const qint16* block = blocks + 64 * b;
        __m256i m[4];
        for (size_t part = 0; part < 4; ++part) {
            m[part] = _mm256_abs_epi16(Load(block + 16 * part));
        }
        const __m256i low =
            _mm256_packus_epi16(_mm256_min_epu16(m[0], byteMost), _mm256_min_epu16(m[1], byteMost));
        const __m256i high =
            _mm256_packus_epi16(_mm256_min_epu16(m[2], byteMost), _mm256_min_epu16(m[3], byteMost));
        const __m256i lanes[4] = {_mm256_permute2x128_si256(low, low, 0x00),
                                  _mm256_permute2x128_si256(low, low, 0x11),
                                  _mm256_permute2x128_si256(high, high, 0x00),
                                  _mm256_permute2x128_si256(high, high, 0x11)};
        __m256i zigzag[2];
        for (size_t half = 0; half < 2; ++half) {
            zigzag[half] =
                _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(lanes[0], shuffles[half][0]),
                                                _mm256_shuffle_epi8(lanes[1], shuffles[half][1])),
                                _mm256_or_si256(_mm256_shuffle_epi8(lanes[2], shuffles[half][2]),
                                                _mm256_shuffle_epi8(lanes[3], shuffles[half][3])));
        }
        for (int level = 0; level < std::min(levels, 8); ++level) {
            const __m256i least = _mm256_set1_epi8(char(1 << level));
            masks[level] = BytesAtLeast(zigzag[0], least) | BytesAtLeast(zigzag[1], least) << 32;
        }
        for (int level = 8; level < levels; ++level) {
            const __m256i least = _mm256_set1_epi16(qint16(1 << level));
            masks[level] =
                ZigzagOfNatural(AtLeast(m[0], m[1], least) | AtLeast(m[2], m[3], least) << 32);
        }
    }
}

} // namespace

void BlockLevelsPortable(const qint16* blocks, size_t count, int levels, std::uint64_t* masks) {
    for (size_t b = 0; b < count; ++b, masks += levels) {
        const qint16* block = blocks + 64 * b;
        for (int level = 0; level < levels; ++level) {
            std::uint64_t natural = 0;
            for (int n = 0; n < 64; ++n) {
                const auto magnitude = quint16(block[n] < 0 ? -block[n] : block[n]);
                natural |= std::uint64_t(magnitude >= (1u << level)) << n;
            }
            masks[level] = ZigzagOfNatural(natural);
        }
    }
}

void BlockLevels(const qint16* blocks, size_t count, int levels, std::uint64_t* masks) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        BlockLevelsAvx2(blocks, count, levels, masks);
    } else {
        BlockLevelsPortable(blocks, count, levels, masks);
    }
}
