#pragma once

#include <QtGlobal>

#include <array>
#include <cstddef>

// One quantisation table as the encoder divides by it: libjpeg's forward DCT is scaled up by
// 8, so each step is 8 times the table's value, and quotients round half away from zero.
struct QuantTable {
    // From a table's values (1..255, as baseline tables hold them), in natural order.
    static QuantTable ForValues(const std::array<int, 64>& values);

    // The quotient (|c| + half) / step, with the low three bits of the dividend dropped (which
    // leaves the quotient as it is), is a multiplication keeping the high 16 bits and one
    // more that shifts right: 16-bit lanes all through.
    std::array<quint16, 64> half{};       // 4 * value
    std::array<quint16, 64> reciprocal{}; // ceil(2^(16 + k) / step), with 2^k < step <= 2^(k+1)
    std::array<quint16, 64> shift{};      // 2^(16 - k)

    // Quantises `count` blocks of 64 coefficients, in AVX2 code where the CPU has it.
    void Quantise(const qint16* blocks, qint16* out, size_t count) const;
    // The same in code for any CPU, which the AVX2 code must match.
    void QuantisePortable(const qint16* blocks, qint16* out, size_t count) const;
};

// The tables' values libjpeg makes at `quality` (0..100), in natural order: its standard tables
// scaled, each value kept to 1..255 with `baselineLimited` (as the encoder here does) or to
// 1..32767 without.
struct LibraryTableValues {
    std::array<int, 64> luma{}, chroma{};
};
LibraryTableValues LibraryTablesAt(int quality, bool baselineLimited);

// The tables libjpeg uses at `quality` (0..100) with baseline tables: luma, then chroma.
struct QualityTables {
    QuantTable luma, chroma;
    const QuantTable& ForPlane(size_t plane) const { return plane == 0 ? luma : chroma; }
};
QualityTables QualityTablesFor(int quality);
