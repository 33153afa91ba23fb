/*
 * Turns the blocks of the forward DCT into the RGB rows that a file of the given quality would
 * decode to, without coding or parsing one. DecodeDctRows has DecodePlaneRows quantise, dequantise
 * and inverse-transform the block rows each plane needs, then upsamples the chroma row by row with
 * UpsampledRow and converts the colours through fixed-point tables. A range flag travels up from
 * each block; if it is false at the end, the call fails before a pixel of the output is written.
 */
#include "DctDecoding.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace {

// Fraction bits of the transform's multipliers, and the extra fraction bits kept between its
// column and row passes.
constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;

// Divides by 2^n, rounding to nearest with ties upwards: for n = 11, 1024 gives 1 and -1024 gives
// 0.
inline std::int64_t Descale(std::int64_t x, int n) {
    return (x + (std::int64_t(1) << (n - 1))) >> n;
}

// The even and odd halves of the accurate integer inverse DCT of 8 values (Loeffler,
// Ligtenberg and Moschytz, 13-bit constants), before descaling.
struct Butterfly {
    // difference[i] belongs to output 7 - i, so callers fill their outputs from both ends.
    std::int64_t sum[4], difference[4]; // outputs 0..3 and 7..4
};
// Takes the coefficients by rising frequency. The even ones make the tmp1x terms and the odd ones
// t0 to t3; each output pair is the sum and the difference of one of each. Results are scaled up
// by 2^13, which the caller has to remove.
inline Butterfly Inverse8(std::int64_t in0, std::int64_t in1, std::int64_t in2, std::int64_t in3,
                          std::int64_t in4, std::int64_t in5, std::int64_t in6, std::int64_t in7) {
    std::int64_t z1 = (in2 + in6) * 4433;
    const std::int64_t even2 = z1 + in6 * -15137, even3 = z1 + in2 * 6270;
    // Multiplied rather than shifted, as shifting a negative value left is undefined before C++20.
    const std::int64_t even0 = (in0 + in4) * (1 << kConstBits),
                       even1 = (in0 - in4) * (1 << kConstBits);
    const std::int64_t tmp10 = even0 + even3, tmp13 = even0 - even3;
    const std::int64_t tmp11 = even1 + even2, tmp12 = even1 - even2;

    std::int64_t t0 = in7, t1 = in5, t2 = in3, t3 = in1;
    z1 = t0 + t3;
    std::int64_t z2 = t1 + t2, z3 = t0 + t2, z4 = t1 + t3;
    const std::int64_t z5 = (z3 + z4) * 9633;
    t0 *= 2446, t1 *= 16819, t2 *= 25172, t3 *= 12299;
    z1 *= -7373, z2 *= -20995, z3 = z3 * -16069 + z5, z4 = z4 * -3196 + z5;
    t0 += z1 + z3, t1 += z2 + z4, t2 += z2 + z3, t3 += z1 + z4;
    return {{tmp10 + t3, tmp11 + t2, tmp12 + t1, tmp13 + t0},
            {tmp10 - t3, tmp11 - t2, tmp12 - t1, tmp13 - t0}};
}

// Dequantises and inverse-transforms one block into 8 rows of `stride` samples. False when a
// value leaves the range both of the library's implementations handle alike.
bool InverseDct(const qint16* block, const QuantTable& table, std::uint8_t* out, size_t stride) {
    std::int64_t in[64];
    for (int i = 0; i < 64; ++i) {
        // The rounding loss of the quality arises here: with a table value of 16, a coefficient of
        // 200 quantises to 2 and comes back as 32, the scale of 8 being gone too.
        in[i] = std::int64_t(table.Quantise(i, block[i])) * table.value[i];
    }
    std::int64_t work[64];
    bool inRange = true;
    for (int c = 0; c < 8; ++c) {
        const std::int64_t* col = in + c;
        // A shortcut with the same result: for a column with just its first value, the full
        // transform gives col[0] * 2^13, which descaling by 11 bits turns into exactly col[0] * 4.
        if (col[8] == 0 && col[16] == 0 && col[24] == 0 && col[32] == 0 && col[40] == 0 &&
            col[48] == 0 && col[56] == 0) {
            for (int r = 0; r < 8; ++r) {
                work[8 * r + c] = col[0] * (1 << kPass1Bits);
            }
        } else {
            const Butterfly b =
                Inverse8(col[0], col[8], col[16], col[24], col[32], col[40], col[48], col[56]);
            for (int r = 0; r < 4; ++r) {
                work[8 * r + c] = Descale(b.sum[r], kConstBits - kPass1Bits);
                work[8 * (7 - r) + c] = Descale(b.difference[r], kConstBits - kPass1Bits);
            }
        }
    }
    for (int i = 0; i < 64; ++i) {
        inRange &= work[i] >= -32768 && work[i] <= 32767; // the vector code keeps 16 bits
    }
    // Removes both passes' scaling, and 3 bits more for the transform's factor of 8. A block with
    // only a DC of 32 has 128 in the first column after pass one, then 128 * 2^13 >> 18 = 4, and a
    // sample of 132.
    constexpr int kShift = kConstBits + kPass1Bits + 3;
    // Adds 128 to undo the level shift and clamps. A value out of range still yields a sample, but
    // clears the flag for the whole block.
    auto limit = [&inRange](std::int64_t x) {
        inRange &= x >= -512 && x < 512; // beyond, one wraps around and the other clips
        return static_cast<std::uint8_t>(std::clamp<std::int64_t>(x + 128, 0, 255));
    };
    for (int r = 0; r < 8; ++r) {
        const std::int64_t* row = work + 8 * r;
        std::uint8_t* line = out + size_t(r) * stride;
        const Butterfly b =
            Inverse8(row[0], row[1], row[2], row[3], row[4], row[5], row[6], row[7]);
        for (int i = 0; i < 4; ++i) {
            line[i] = limit(Descale(b.sum[i], kShift));
            line[7 - i] = limit(Descale(b.difference[i], kShift));
        }
    }
    return inRange;
}

// Colour conversion as libjpeg's, from its 16-bit fixed-point tables.
struct ColourTables {
    // Red and blue offsets are rounded to whole numbers, while the two green parts keep 16
    // fraction bits so that their sum is rounded once. The rounding half sits in greenFromCb
    // alone; adding it to both would bias green.
    std::array<int, 256> redFromCr, blueFromCb, greenFromCr, greenFromCb;
    ColourTables() {
        for (int i = 0; i < 256; ++i) {
            const std::int64_t x = i - 128;
            redFromCr[i] = int((91881 * x + 32768) >> 16);
            blueFromCb[i] = int((116130 * x + 32768) >> 16);
            greenFromCr[i] = int(-46802 * x);
            greenFromCb[i] = int(-22554 * x + 32768);
        }
    }
};
const ColourTables& Colours() {
    static const ColourTables tables;
    return tables;
}
inline int Clip(int v) {
    return std::clamp(v, 0, 255);
}

// A plane's decoded samples for a run of its rows.
struct DecodedPlane {
    // A multiple of 8, as whole blocks are decoded.
    int firstRow = 0; // plane row at the buffer's first line
    int rows = 0;
    size_t stride = 0;
    std::vector<std::uint8_t> samples;

    // Takes rows of the plane, not of the buffer; they must lie within the decoded run.
    const std::uint8_t* Row(int planeRow) const {
        return samples.data() + size_t(planeRow - firstRow) * stride;
    }
};

// Decodes firstRow to lastRow, both inclusive, widened to whole blocks: rows 10 to 17 take block
// rows 1 and 2, so the buffer starts at row 8 and holds 16 rows. Its stride covers whole blocks
// too, so lines can extend past the plane's samples.
bool DecodePlaneRows(const DctPlane& plane, const QuantTable& table, int firstRow, int lastRow,
                     DecodedPlane& out) {
    const int firstBlockRow = firstRow / 8, lastBlockRow = lastRow / 8;
    out.firstRow = firstBlockRow * 8;
    out.rows = (lastBlockRow - firstBlockRow + 1) * 8;
    out.stride = size_t(plane.blocksAcross) * 8;
    out.samples.resize(out.stride * size_t(out.rows));
    bool inRange = true;
    for (int by = firstBlockRow; by <= lastBlockRow; ++by) {
        std::uint8_t* top = out.samples.data() + size_t(by - firstBlockRow) * 8 * out.stride;
        for (int bx = 0; bx < plane.blocksAcross; ++bx) {
            inRange &= InverseDct(plane.Block(bx, by), table, top + bx * 8, out.stride);
        }
    }
    return inRange;
}

// One picture row of a plane, upsampled smoothly to full width as libjpeg's fancy upsampling
// does: each output sample is 3/4 of the nearer input and 1/4 of the next, across and (for
// 4:2:0) down, with libjpeg's alternating rounding.
void UpsampledRow(const DctPlane& plane, const DecodedPlane& decoded, int maxH, int maxV, int y,
                  std::vector<int>& sums, std::uint8_t* out) {
    // Except at full size, two samples are written for each input, so `out` needs room for 2 * n.
    const int n = plane.samplesAcross;
    const int last = plane.samplesDown - 1;
    if (maxH == 1) { // full size
        std::copy_n(decoded.Row(y), n, out);
        return;
    }
    sums.resize(size_t(n));
    int scale; // the sums' weight
    if (maxV == 2) {
        const int near = y / 2;
        // The next row is the one above for even y and the one below for odd y: y = 6 blends rows
        // 3 and 2, y = 7 rows 3 and 4. At the plane's edges the clamp makes it the near row
        // itself.
        const int far = std::clamp(y % 2 == 0 ? near - 1 : near + 1, 0, last);
        const std::uint8_t* a = decoded.Row(near);
        const std::uint8_t* b = decoded.Row(far);
        for (int x = 0; x < n; ++x) {
            // Left undivided, so that rounding happens once, after the blend across.
            sums[size_t(x)] = 3 * a[x] + b[x];
        }
        scale = 4;
    } else {
        const std::uint8_t* a = decoded.Row(y);
        for (int x = 0; x < n; ++x) {
            sums[size_t(x)] = a[x];
        }
        scale = 1;
    }
    // Rounding: +8/+7 for the 4x4 weights, +1/+2 across only.
    const int roundLeft = scale == 4 ? 8 : 1, roundRight = scale == 4 ? 7 : 2;
    const int shift = scale == 4 ? 4 : 2;
    for (int x = 0; x < n; ++x) {
        const int here = 3 * sums[size_t(x)];
        // At either end the missing neighbour is replaced by the sample itself. Across only,
        // inputs 10 and 20 give (30 + 20 + 2) >> 2 = 13 and (60 + 10 + 1) >> 2 = 17 between them.
        const int left = sums[size_t(std::max(x - 1, 0))];
        const int right = sums[size_t(std::min(x + 1, n - 1))];
        out[2 * x] = static_cast<std::uint8_t>((here + left + roundLeft) >> shift);
        out[2 * x + 1] = static_cast<std::uint8_t>((here + right + roundRight) >> shift);
    }
}

} // namespace

bool DecodeDctRows(const PictureDct& dct, const QualityTables& tables, int firstRow, int endRow,
                   QImage& out) {
    const int width = dct.size.width();
    const size_t planeCount = dct.planes.size();
    std::vector<DecodedPlane> decoded(planeCount);
    bool inRange = true;
    for (size_t c = 0; c < planeCount; ++c) {
        const DctPlane& plane = dct.planes[c];
        int first = firstRow, last = endRow - 1;
        if (c > 0 && dct.maxVSamp == 2) { // the rows above and below for smoothing
            // For rows 16 to 31 the nearer chroma rows are 8 to 15, and smoothing also reads 7 and
            // 16. The limits keep this within the plane.
            first = std::max(0, firstRow / 2 - 1);
            last = std::min(plane.samplesDown - 1, (endRow - 1) / 2 + 1);
        }
        inRange &= DecodePlaneRows(plane, tables.ForPlane(c), first, last, decoded[c]);
    }
    if (!inRange) {
        return false;
    }
    const ColourTables& colour = Colours();
    // Upsampling writes in pairs, so with an odd width the last pair can pass the picture's edge;
    // the spare entries take it.
    std::vector<std::uint8_t> cb(size_t(width) + 2), cr(size_t(width) + 2);
    std::vector<int> sums;
    for (int y = firstRow; y < endRow; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y - firstRow));
        const std::uint8_t* luma = decoded[0].Row(y);
        // A single plane is grey: luma serves as all three channels.
        if (planeCount == 1) {
            for (int x = 0; x < width; ++x) {
                line[x] = qRgb(luma[x], luma[x], luma[x]);
            }
            continue;
        }
        UpsampledRow(dct.planes[1], decoded[1], dct.maxHSamp, dct.maxVSamp, y, sums, cb.data());
        UpsampledRow(dct.planes[2], decoded[2], dct.maxHSamp, dct.maxVSamp, y, sums, cr.data());
        for (int x = 0; x < width; ++x) {
            const int l = luma[x], b = cb[size_t(x)], r = cr[size_t(x)];
            line[x] = qRgb(
                Clip(l + colour.redFromCr[size_t(r)]),
                Clip(l + ((colour.greenFromCb[size_t(b)] + colour.greenFromCr[size_t(r)]) >> 16)),
                Clip(l + colour.blueFromCb[size_t(b)]));
        }
    }
    return true;
}
