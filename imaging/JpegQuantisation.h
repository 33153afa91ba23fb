#pragma once

#include <QtGlobal>

#include <array>
#include <cstddef>

// One quantisation table as the encoder divides by it: libjpeg's forward DCT is scaled up by
// 8, so each step is 8 times the table's value, and quotients round half away from zero.
struct QuantTable {
    // Both in natural order, as the file's table holds its values.
    std::array<int, 64> half{};      // half a step: 4 * value
    std::array<float, 64> inverse{}; // 1 / value

    // Quantises `count` blocks of 64 coefficients. With a step of 8 * value the quotient is
    // ((|c| + half) / 8) / value, both divisions rounding down; the second is done in single
    // precision, whose error (under 2.5e-4 for the quotients of 16-bit coefficients) stays
    // far from the next integer (1 / (2 * value) away at least, once half a unit is added).
    void Quantise(const qint16* blocks, qint16* out, size_t count) const;
};

// The tables libjpeg uses at `quality` (0..100) with baseline tables: luma, then chroma.
struct QualityTables {
    QuantTable luma, chroma;
    const QuantTable& ForPlane(size_t plane) const { return plane == 0 ? luma : chroma; }
};
QualityTables QualityTablesFor(int quality);

// Where the entropy-coded data of a JPEG file starts: just past its first scan header. -1
// when the file has none.
qint64 ScanDataOffset(const uchar* file, size_t size);
