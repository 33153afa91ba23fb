/*
 * Picks quantised levels by weighing bits against error: a choice costs its estimated bits plus
 * lambda times the squared error, measured in quantiser steps. Symbols are first counted over
 * blocks of levels, the counts become a price for each symbol, and the two choosers search with
 * those prices for the cheapest levels. AC levels are chosen within one block, DC levels along a
 * whole sequence of blocks, since each DC is coded as a difference from the one before.
 * Coefficients are held at 8 times their scale, so one step is 8 * value.
 */
#include "Trellis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

const std::array<int, 64> kZigzag{0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

// A symbol is the run of zeros in the high four bits and the level's size in the low four; 0xF0 is
// 15 zeros and a sixteenth in place of a level.
constexpr int kEndOfBlock = 0x00, kSixteenZeros = 0xF0;
constexpr float kDearest = 16; // a Huffman code's longest

// libjpeg's rounding of |c| by a step of 8 * value.
inline int PlainMagnitude(int magnitude, int value) {
    // Halves round up: with value 16 the step is 128, so 64 gives 1 and 63 gives 0. The magnitude
    // must not be negative, as division truncates towards zero.
    return (magnitude + 4 * value) / (8 * value);
}

inline float StepError(int coefficient, int level, int value) {
    return float(coefficient - level * 8 * value) / float(8 * value);
}

} // namespace

void SymbolCounts::Add(const SymbolCounts& other) {
    for (size_t i = 0; i < ac.size(); ++i) {
        ac[i] += other.ac[i];
    }
    for (size_t i = 0; i < dc.size(); ++i) {
        dc[i] += other.dc[i];
    }
}

// Counts one block's AC symbols; levels are in natural order and the DC at 0 is skipped.
void SymbolCounts::CountAc(const qint16* levels) {
    int run = 0;
    for (int i = 1; i < 64; ++i) {
        const int level = levels[kZigzag[size_t(i)]];
        if (level == 0) {
            ++run;
            continue;
        }
        // Long runs are split only once a nonzero level follows: 35 zeros before a level of size 3
        // count two 0xF0 and one 0x33. Zeros at the block's end, however many, count a single end
        // of block, and a block whose last position is nonzero counts none.
        for (; run >= 16; run -= 16) {
            ++ac[kSixteenZeros];
        }
        ++ac[size_t((run << 4) | MagnitudeBits(level))];
        run = 0;
    }
    if (run > 0) {
        ++ac[kEndOfBlock];
    }
}

void SymbolCounts::CountDc(int difference) {
    // Sizes over 15 share the last counter; ChooseDcLevels caps its lookup the same way.
    ++dc[size_t(std::min(MagnitudeBits(difference), 15))];
}

SymbolBits SymbolBits::From(const SymbolCounts& counts) {
    SymbolBits bits;
    const auto fill = [](const auto& count, auto& cost) {
        quint64 total = 0;
        for (const quint64 c : count) {
            total += c;
        }
        for (size_t i = 0; i < count.size(); ++i) {
            // The price is the symbol's ideal code length: 8 uses in 64 cost log2(8) = 3 bits. No
            // Huffman code is shorter than one bit, so even a lone symbol costs 1. A symbol never
            // counted gets the dearest price, which avoids dividing by zero and still lets a
            // chooser use it.
            cost[i] = count[i] == 0 ? kDearest
                                    : std::clamp(float(std::log2(double(total) / double(count[i]))),
                                                 1.0f, kDearest);
        }
    };
    fill(counts.ac, bits.ac);
    fill(counts.dc, bits.dc);
    return bits;
}

// Prices levels already chosen with the same terms that ChooseAcLevels minimises, so the two can
// be compared. The DC takes no part.
double AcCost(const qint16* dct, const qint16* levels, const std::array<int, 64>& values,
              const SymbolBits& bits, float lambda) {
    double cost = 0;
    int run = 0;
    for (int i = 1; i < 64; ++i) {
        const size_t n = size_t(kZigzag[size_t(i)]);
        const float error = StepError(dct[n], levels[n], values[n]);
        // Added before the test for zero, since a level left at zero still pays its distortion.
        cost += double(lambda) * double(error * error);
        if (levels[n] == 0) {
            ++run;
            continue;
        }
        for (; run >= 16; run -= 16) {
            cost += bits.ac[kSixteenZeros];
        }
        const int size = MagnitudeBits(levels[n]);
        cost += bits.ac[size_t((run << 4) | size)] + float(size);
        run = 0;
    }
    if (run > 0) {
        cost += bits.ac[kEndOfBlock];
    }
    return cost;
}

// A shortest-path search over the zigzag positions: each nonzero level is reached from an earlier
// one or from the block's start, position 0, whose cost is 0. Only AC levels are written;
// levels[0] is left as it was.
void ChooseAcLevels(const qint16* dct, const std::array<int, 64>& values, const SymbolBits& bits,
                    float lambda, qint16* levels) {
    constexpr float kNever = std::numeric_limits<float>::infinity();
    // best[i]: the least cost of positions 1..i with the last nonzero level at i (0: none yet);
    // zeroed[i]: the distortion of positions 1..i all left at zero.
    std::array<float, 64> best{}, zeroed{};
    std::array<int, 64> previous{}, chosen{};
    for (int i = 1; i < 64; ++i) {
        const size_t n = size_t(kZigzag[size_t(i)]);
        const float error = StepError(dct[n], 0, values[n]);
        // Running sums, so the distortion of the zeros between j and i is one subtraction in the
        // search below.
        zeroed[size_t(i)] = zeroed[size_t(i - 1)] + lambda * error * error;
    }
    for (int i = 1; i < 64; ++i) {
        const size_t n = size_t(kZigzag[size_t(i)]);
        const int magnitude = std::abs(int(dct[n]));
        const int plain = PlainMagnitude(magnitude, values[n]);
        best[size_t(i)] = kNever;
        // The nonzero levels it may take, each with its own bits and distortion.
        std::array<int, 2> candidates{plain, plain - 1};
        // One below the plain rounding may save a bit, as 3 does against 4. Zero is skipped here
        // because the runs between nonzero levels cover it; a position whose plain level is 0
        // therefore stays at kNever and no path passes through it.
        for (const int m : candidates) {
            if (m <= 0) {
                continue;
            }
            const int size = MagnitudeBits(m);
            const float error = StepError(magnitude, m, values[n]);
            const float own = float(size) + lambda * error * error;
            for (int j = 0; j < i; ++j) {
                if (best[size_t(j)] == kNever) {
                    continue;
                }
                const int run = i - j - 1;
                // From j = 2 to i = 20 the run is 17: one 0xF0, then a symbol with run 1.
                const float cost = best[size_t(j)] + (zeroed[size_t(i - 1)] - zeroed[size_t(j)]) +
                                   float(run / 16) * bits.ac[kSixteenZeros] +
                                   bits.ac[size_t(((run % 16) << 4) | size)] + own;
                if (cost < best[size_t(i)]) {
                    best[size_t(i)] = cost;
                    previous[size_t(i)] = j;
                    chosen[size_t(i)] = m;
                }
            }
        }
    }
    // Where the last nonzero level lies: the zeros after it end the block.
    int last = 0;
    float least = kNever;
    for (int j = 0; j < 64; ++j) {
        if (best[size_t(j)] == kNever) {
            continue;
        }
        // j = 0 stands for a block with no nonzero AC level. Only a level at position 63 needs no
        // end of block.
        const float cost = best[size_t(j)] + (zeroed[63] - zeroed[size_t(j)]) +
                           (j < 63 ? bits.ac[kEndOfBlock] : 0);
        if (cost < least) {
            least = cost;
            last = j;
        }
    }
    for (int i = 1; i < 64; ++i) {
        levels[kZigzag[size_t(i)]] = 0;
    }
    for (int i = last; i > 0; i = previous[size_t(i)]) {
        const size_t n = size_t(kZigzag[size_t(i)]);
        // The search worked on magnitudes, so the sign comes back from the coefficient. It is read
        // after the levels were cleared, so `levels` must not be the same array as `dct`.
        levels[n] = qint16(dct[n] < 0 ? -chosen[size_t(i)] : chosen[size_t(i)]);
    }
}

void ChooseDcLevels(const qint16* const* dc, size_t count, int value, const SymbolBits& bits,
                    float lambda, qint16* const* out) {
    if (count == 0) {
        return;
    }
    // Two states a block: its quotient's floor or its ceiling. from[t][s]: the state of block
    // t - 1 on the cheapest way to state s of block t.
    const int step = 8 * value;
    const auto levelOf = [&](size_t t, int s) {
        const int c = *dc[t];
        // Division truncates towards zero, so negatives are rounded down by hand: with step 128,
        // -100 gives -1, and state 1 gives 0. For an exact multiple such as 256 the states are 2
        // and 3, and the error term weighs against the 3.
        const int floor = c >= 0 ? c / step : -((-c + step - 1) / step);
        return floor + s;
    };
    const auto own = [&](size_t t, int level) {
        const float error = StepError(*dc[t], level, value);
        return lambda * error * error;
    };
    const auto difference = [&](int d) {
        const int size = MagnitudeBits(d);
        return bits.dc[size_t(std::min(size, 15))] + float(size);
    };
    std::vector<std::array<quint8, 2>> from(count);
    std::array<float, 2> cost{};
    for (int s = 0; s < 2; ++s) {
        const int level = levelOf(0, s);
        // The first block is priced as a difference from 0, so the sequence must start where the
        // DC prediction does.
        cost[size_t(s)] = difference(level) + own(0, level);
    }
    for (size_t t = 1; t < count; ++t) {
        std::array<float, 2> next{};
        for (int s = 0; s < 2; ++s) {
            const int level = levelOf(t, s);
            float least = std::numeric_limits<float>::infinity();
            for (int p = 0; p < 2; ++p) {
                const float c = cost[size_t(p)] + difference(level - levelOf(t - 1, p));
                if (c < least) {
                    least = c;
                    from[t][size_t(s)] = quint8(p);
                }
            }
            next[size_t(s)] = least + own(t, level);
        }
        // Replaced only after both states are done, since each reads both costs of the block
        // before.
        cost = next;
    }
    int s = cost[1] < cost[0] ? 1 : 0;
    // The cheapest end fixes the last block's state, and each `from` entry then gives the state of
    // the block before it.
    for (size_t t = count; t-- > 0;) {
        *out[t] = qint16(levelOf(t, s));
        s = from[t][size_t(s)];
    }
}
