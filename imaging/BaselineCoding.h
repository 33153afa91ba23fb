#pragma once

#include "PictureDct.h"

#include <QtGlobal>

#include <array>
#include <functional>
#include <optional>

// One quantisation table as the encoder divides by it: libjpeg's forward DCT is scaled up by
// 8, so each step is 8 times the table's value, and quotients round half away from zero.
struct QuantTable {
    std::array<int, 64> value{}; // natural order, as the file's table holds it
    std::array<int, 64> half{};
    std::array<quint64, 64> reciprocal{};

    // Exact for |coefficient| < 2^15: the sums stay under 2^16 and the steps under 2^11, so
    // the rounded-up reciprocal never carries the quotient past the next integer.
    int Quantise(int i, int coefficient) const {
        const quint64 magnitude = quint64(coefficient < 0 ? -coefficient : coefficient);
        const int quotient = int(((magnitude + quint64(half[i])) * reciprocal[i]) >> 32);
        return coefficient < 0 ? -quotient : quotient;
    }
};

// The tables libjpeg uses at `quality` (0..100) with baseline tables: luma, then chroma.
struct QualityTables {
    int quality = 0;
    QuantTable luma, chroma;
    const QuantTable& ForPlane(size_t plane) const { return plane == 0 ? luma : chroma; }
};
QualityTables QualityTablesFor(int quality);

// The exact length of the entropy-coded data a baseline encoder with the standard Huffman
// tables writes for `dct` quantised with `tables`, stuffed bytes and the last byte's padding
// included. Nothing when `cancelled` (asked every block row) answers true.
std::optional<qint64> BaselineScanBytes(const PictureDct& dct, const QualityTables& tables,
                                        const std::function<bool()>& cancelled);
