/*
 * Divides DCT coefficients by quantisation steps without a division: each step becomes a rounding
 * half, a reciprocal and a shift factor, all 16 bits wide. The portable and the AVX2 loop do the
 * same arithmetic on these, and the CPU decides which one runs. The table values come from libjpeg
 * itself, by setting up a compressor at the wanted quality and reading its tables.
 */
#include "JpegQuantisation.h"

#include "Libjpeg.h"

#include <algorithm>
#include <immintrin.h>

QuantTable QuantTable::ForValues(const std::array<int, 64>& values) {
    QuantTable table;
    for (size_t i = 0; i < 64; ++i) {
        // The clamp keeps the step between 8 and 2040, so it is never zero and k stays between 2
        // and 10.
        const int step = 8 * std::clamp(values[i], 1, 255);
        int k = 2; // 2^k < step <= 2^(k + 1), as step >= 8
        while ((2 << k) < step) {
            ++k;
        }
        // The multiplier's error adds under 2^-15 of a dividend below 2^15 to the quotient:
        // less than the 1 / value it would take to reach the next whole number.
        table.half[i] = quint16(step / 2);
        // Rounded up, so that exact multiples don't fall one short. As 2^k < step <= 2^(k + 1),
        // the result lies between 32768 and 65535 and fits 16 bits. For value 3 the step is 24, k
        // is 4, the half 12, the reciprocal 43691 and the shift factor 4096.
        table.reciprocal[i] = quint16(((qint64(1) << (16 + k)) + step - 1) / step);
        table.shift[i] = quint16(1 << (16 - k));
    }
    return table;
}

namespace {

// The high 16 bits of a 16-bit product, as vector units compute it lane-wise.
inline quint16 HighHalf(quint16 a, quint16 b) {
    return quint16((quint32(a) * quint32(b)) >> 16);
}

// The target attribute lets this function use AVX2 whatever the rest of the file is built for, so
// it may only run after the CPU check. The load needs no alignment.
__attribute__((target("avx2"))) inline __m256i Load(const void* from) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(from));
}

// AVX2: sixteen coefficients at a time, the table held in registers.
__attribute__((target("avx2"))) void QuantiseAvx2(const QuantTable& table, const qint16* blocks,
                                                  qint16* out, size_t count) {
    __m256i half[4], reciprocal[4], shift[4];
    for (int part = 0; part < 4; ++part) {
        half[part] = Load(table.half.data() + 16 * part);
        reciprocal[part] = Load(table.reciprocal.data() + 16 * part);
        shift[part] = Load(table.shift.data() + 16 * part);
    }
    // Each step is a multiple of 8, so the low three bits can't change the whole quotient.
    const __m256i dropLowBits = _mm256_set1_epi16(~7);
    for (size_t b = 0; b < count; ++b) {
        for (int part = 0; part < 4; ++part) {
            const size_t at = 64 * b + 16 * size_t(part);
            const __m256i coefficients = Load(blocks + at);
            const __m256i dividend = _mm256_and_si256(
                _mm256_add_epi16(_mm256_abs_epi16(coefficients), half[part]), dropLowBits);
            const __m256i quotient =
                _mm256_mulhi_epu16(_mm256_mulhi_epu16(dividend, reciprocal[part]), shift[part]);
            // Puts the coefficient's sign back. It also writes 0 where the coefficient is 0, which
            // the quotient is anyway, as half a step is less than a step.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at),
                                _mm256_sign_epi16(quotient, coefficients));
        }
    }
}

} // namespace

void QuantTable::QuantisePortable(const qint16* blocks, qint16* out, size_t count) const {
    for (size_t b = 0; b < count; ++b) {
        const qint16* block = blocks + 64 * b;
        qint16* quantised = out + 64 * b;
        for (int i = 0; i < 64; ++i) {
            // Negated as an int, so that -32768 becomes 32768 without overflow.
            const auto magnitude = quint16(block[i] < 0 ? -block[i] : block[i]);
            const auto dividend = quint16((magnitude + half[i]) & ~7);
            // With value 3, a coefficient of -60 has the dividend 60 + 12 = 72. The first product
            // leaves 48, the second 3, and the sign makes it -3: 2.5 rounded away from zero.
            const quint16 quotient = HighHalf(HighHalf(dividend, reciprocal[i]), shift[i]);
            quantised[i] = qint16(block[i] < 0 ? -quotient : quotient);
        }
    }
}

void QuantTable::Quantise(const qint16* blocks, qint16* out, size_t count) const {
    // The CPU is asked once, on the first call.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        QuantiseAvx2(*this, blocks, out, count);
    } else {
        QuantisePortable(blocks, out, count);
    }
}

LibraryTableValues LibraryTablesAt(int quality, bool baselineLimited) {
    LibraryTableValues values;
    LibjpegCompressor compressor;
    const bool made = compressor.Run([&](jpeg_compress_struct& info) {
        info.in_color_space = JCS_RGB;
        info.input_components = 3;
        // Needs the colour space and component count set before it, and fills in tables of its
        // own, which jpeg_set_quality then replaces.
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, quality, baselineLimited ? TRUE : FALSE);
        // quantval is in natural order, not the zigzag order of the file, so it can be copied
        // straight across. Table 0 is luma, table 1 chroma.
        std::copy_n(info.quant_tbl_ptrs[0]->quantval, 64, values.luma.begin());
        std::copy_n(info.quant_tbl_ptrs[1]->quantval, 64, values.chroma.begin());
    });
    if (!made) {
        values.luma.fill(1), values.chroma.fill(1); // never for a quality the encoder takes
    }
    return values;
}

QualityTables QualityTablesFor(int quality) {
    const LibraryTableValues values = LibraryTablesAt(quality, true);
    return {QuantTable::ForValues(values.luma), QuantTable::ForValues(values.chroma)};
}
