#pragma once

#include <QtGlobal>

#include <array>

// Choosing a block's levels by rate and distortion: of the levels near each coefficient's plain
// rounding, those that cost least in bits plus λ times the error, the bits counted from the
// Huffman codes the file will use. The error of a coefficient is measured in its own
// quantisation steps: the tables already say how visible each frequency is.

// kZigzag[i] is the natural index of the i-th coefficient a block codes.
extern const std::array<int, 64> kZigzag;

// The size category of a level or a DC difference: the bits of its magnitude.
inline int MagnitudeBits(int value) {
    const unsigned magnitude = unsigned(value < 0 ? -value : value);
    return magnitude == 0 ? 0 : 32 - __builtin_clz(magnitude);
}

// How often each Huffman symbol is coded.
struct SymbolCounts {
    std::array<quint64, 256> ac{}; // run/size; 0x00 ends a block, 0xF0 is sixteen zeros
    std::array<quint64, 16> dc{};  // by the size of the difference
    void Add(const SymbolCounts& other);
    void CountAc(const qint16* levels); // one block's, natural order
    void CountDc(int difference);
};

// What each symbol costs in bits, the magnitude's own bits not included.
struct SymbolBits {
    std::array<float, 256> ac{};
    std::array<float, 16> dc{};
    // About what a Huffman code made for `counts` spends on each; a symbol never counted costs
    // as much as the rarest one may (16 bits), so it is chosen only where it saves.
    static SymbolBits From(const SymbolCounts& counts);
};

// One block's AC coefficients, `dct` (natural order, scaled by 8 as libjpeg's DCT) coded as
// `levels` with steps `values`: bits + lambda * (sum of squared errors in steps).
double AcCost(const qint16* dct, const qint16* levels, const std::array<int, 64>& values,
              const SymbolBits& bits, float lambda);

// The AC levels of one block (`levels[1..63]`, natural order) that give the least AcCost, of
// the levels each coefficient may take: its plain rounding (libjpeg's), one nearer zero, or
// zero. levels[0] is left as it is.
void ChooseAcLevels(const qint16* dct, const std::array<int, 64>& values, const SymbolBits& bits,
                    float lambda, qint16* levels);

// The DC levels of a plane's blocks, in the order a scan codes them (each predicted from the
// one before, the first from 0), that give the least bits + lambda * (sum of squared errors in
// steps), each the floor or the ceiling of its quotient. `dc[i]` is the i-th block's DC
// coefficient (scaled by 8), `out[i]` its level.
void ChooseDcLevels(const qint16* const* dc, size_t count, int value, const SymbolBits& bits,
                    float lambda, qint16* const* out);
