/*
 * Turns a 32-bit RGB picture into unquantised DCT coefficients, plane by plane, matching libjpeg's
 * arithmetic. DctLayout sizes the planes and allocates their coefficients without initialising
 * them, so ComputeDctRows must have covered an MCU row before its blocks are read. For each block
 * row, ComputeDctRows gathers eight padded sample rows through PlaneRow, centres them on zero and
 * transforms each block into its place in the plane. Calls on separate row ranges of one
 * PictureDct fill separate block rows.
 */
#include "PictureDct.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

// Colour conversion as libjpeg's: 16-bit fixed point, Cb and Cr rounded by a hair under a
// half so that they never reach 256.
constexpr int kScaleBits = 16;
constexpr int kHalf = 1 << (kScaleBits - 1);
// Pure blue gives 32768 * 255 + 8388608 + 32767 = 2^24 - 1, which shifts down to 255. One more
// would give 256, and the cast to a byte in PlaneRow would wrap it to 0.
constexpr int kChromaOffset = (128 << kScaleBits) + kHalf - 1;

inline int Luma(QRgb p) {
    // The weights add up to 65536, so white gives exactly 255 and no clamp is needed.
    return (19595 * qRed(p) + 38470 * qGreen(p) + 7471 * qBlue(p) + kHalf) >> kScaleBits;
}
inline int BlueDifference(QRgb p) {
    // The weights add up to 0, so any grey gives 128. The lowest sum, for yellow, is 65535, which
    // still shifts to 0 and not below.
    return (-11059 * qRed(p) - 21709 * qGreen(p) + 32768 * qBlue(p) + kChromaOffset) >> kScaleBits;
}
inline int RedDifference(QRgb p) {
    return (32768 * qRed(p) - 27439 * qGreen(p) - 5329 * qBlue(p) + kChromaOffset) >> kScaleBits;
}

// The accurate integer forward DCT (Loeffler, Ligtenberg and Moschytz), with libjpeg's
// 13-bit constants and 2 extra bits between the passes. Input: samples minus 128.
constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
inline std::int32_t Descale(std::int32_t x, int n) {
    // Rounds to nearest, with halves going up; n must be at least 1.
    return (x + (std::int32_t(1) << (n - 1))) >> n;
}

// Transforms eight values in place, Stride apart: sums of mirrored inputs give the even outputs,
// differences the odd ones. All inputs are read before the first write. The sign of shiftEven
// tells the passes apart: positive scales up, negative rounds down by that many bits.
template <int Stride> void ForwardDct8(std::int32_t* d, int shiftEven, int descale) {
    const std::int32_t tmp0 = d[0] + d[7 * Stride], tmp7 = d[0] - d[7 * Stride];
    const std::int32_t tmp1 = d[Stride] + d[6 * Stride], tmp6 = d[Stride] - d[6 * Stride];
    const std::int32_t tmp2 = d[2 * Stride] + d[5 * Stride], tmp5 = d[2 * Stride] - d[5 * Stride];
    const std::int32_t tmp3 = d[3 * Stride] + d[4 * Stride], tmp4 = d[3 * Stride] - d[4 * Stride];

    const std::int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    const std::int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    if (shiftEven > 0) {
        d[0] = (tmp10 + tmp11) * (1 << shiftEven);
        d[4 * Stride] = (tmp10 - tmp11) * (1 << shiftEven);
    } else {
        d[0] = Descale(tmp10 + tmp11, -shiftEven);
        d[4 * Stride] = Descale(tmp10 - tmp11, -shiftEven);
    }
    // One shared product serves both outputs: d[2] becomes 10703 * tmp13 + 4433 * tmp12, and d[6]
    // becomes 4433 * tmp13 - 10704 * tmp12.
    const std::int32_t z1 = (tmp12 + tmp13) * 4433;
    d[2 * Stride] = Descale(z1 + tmp13 * 6270, descale);
    d[6 * Stride] = Descale(z1 - tmp12 * 15137, descale);

    const std::int32_t z5 = (tmp4 + tmp6 + tmp5 + tmp7) * 9633;
    const std::int32_t o1 = (tmp4 + tmp7) * -7373, o2 = (tmp5 + tmp6) * -20995;
    const std::int32_t o3 = (tmp4 + tmp6) * -16069 + z5, o4 = (tmp5 + tmp7) * -3196 + z5;
    d[7 * Stride] = Descale(tmp4 * 2446 + o1 + o3, descale);
    d[5 * Stride] = Descale(tmp5 * 16819 + o2 + o4, descale);
    d[3 * Stride] = Descale(tmp6 * 25172 + o2 + o3, descale);
    d[Stride] = Descale(tmp7 * 12299 + o1 + o4, descale);
}

void ForwardDct(std::int32_t* block, qint16* out) {
    for (int row = 0; row < 8; ++row) {
        // The constants add 13 bits; removing only 11 leaves the odd outputs with the same 2 extra
        // bits that the even ones get by shifting. The column pass removes those 2 as well.
        ForwardDct8<1>(block + 8 * row, kPass1Bits, kConstBits - kPass1Bits);
    }
    for (int column = 0; column < 8; ++column) {
        ForwardDct8<8>(block + column, -kPass1Bits, kConstBits + kPass1Bits);
    }
    for (int i = 0; i < 64; ++i) {
        // Results stay 8 times the true DCT, which quantisation has to allow for. A flat block of
        // -128 gives -4096 after the rows and -8192 after the columns, well inside 16 bits.
        out[i] = static_cast<qint16>(block[i]);
    }
}

// One row of a plane's samples, padded to its blocks as libjpeg pads: the picture's last
// column and row repeat, and a plane's last real row repeats below it.
void PlaneRow(const QImage& picture, const DctPlane& plane, int channel, int maxH, int maxV,
              int row, std::uint8_t* out) {
    row = std::min(row, plane.samplesDown - 1);
    const int across = maxH / plane.hSamp, down = maxV / plane.vSamp;
    const int lastColumn = picture.width() - 1, lastRow = picture.height() - 1;
    const auto* upper =
        reinterpret_cast<const QRgb*>(picture.constScanLine(std::min(row * down, lastRow)));
    const auto* lower = reinterpret_cast<const QRgb*>(
        picture.constScanLine(std::min(row * down + down - 1, lastRow)));
    auto sample = [channel](QRgb p) {
        return channel == 0 ? Luma(p) : channel == 1 ? BlueDifference(p) : RedDifference(p);
    };
    const int width = plane.blocksAcross * 8;
    // Reading the upper line alone is enough, as DctLayout halves a plane down only where it also
    // halves it across.
    if (across == 1) {
        for (int x = 0; x < width; ++x) {
            out[x] = static_cast<std::uint8_t>(sample(upper[std::min(x, lastColumn)]));
        }
    } else if (down == 1) { // 2:1 across; the rounding alternates 0, 1
        for (int x = 0; x < width; ++x) {
            // Unlike rows, columns are clamped in the picture, before averaging: at 18 pixels
            // wide, sample 9 is column 17 twice.
            const int left = std::min(2 * x, lastColumn), right = std::min(2 * x + 1, lastColumn);
            // Samples 10 and 11 average to 10 at even x and 11 at odd x, so the rounding does not
            // lean one way.
            out[x] = static_cast<std::uint8_t>(
                (sample(upper[left]) + sample(upper[right]) + (x & 1)) >> 1);
        }
    } else { // 2:1 both ways; the rounding alternates 1, 2
        for (int x = 0; x < width; ++x) {
            const int left = std::min(2 * x, lastColumn), right = std::min(2 * x + 1, lastColumn);
            out[x] = static_cast<std::uint8_t>((sample(upper[left]) + sample(upper[right]) +
                                                sample(lower[left]) + sample(lower[right]) + 1 +
                                                (x & 1)) >>
                                               2);
        }
    }
}

} // namespace

PictureDct DctLayout(const QSize& size, JpegSettings::Subsampling subsampling) {
    PictureDct dct;
    dct.size = size;
    dct.subsampling = subsampling;
    const bool grey = subsampling == JpegSettings::Subsampling::Grey;
    dct.maxHSamp = subsampling == JpegSettings::Subsampling::S420 ||
                           subsampling == JpegSettings::Subsampling::S422
                       ? 2
                       : 1;
    dct.maxVSamp = subsampling == JpegSettings::Subsampling::S420 ? 2 : 1;
    const int planeCount = grey ? 1 : 3;
    for (int c = 0; c < planeCount; ++c) {
        DctPlane plane;
        plane.hSamp = c == 0 ? dct.maxHSamp : 1;
        plane.vSamp = c == 0 ? dct.maxVSamp : 1;
        // Divides rounding up, in 64 bits so the product cannot overflow. For 17 pixels at 4:2:0,
        // luma gets 17 samples in 3 blocks and chroma 9 samples in 2. Blocks that would only fill
        // out the last MCU are not counted.
        const auto scaled = [](int length, int samp, int maxSamp, int unit) {
            return int((qint64(length) * samp + qint64(maxSamp) * unit - 1) /
                       (qint64(maxSamp) * unit));
        };
        plane.samplesAcross = scaled(size.width(), plane.hSamp, dct.maxHSamp, 1);
        plane.samplesDown = scaled(size.height(), plane.vSamp, dct.maxVSamp, 1);
        plane.blocksAcross = scaled(size.width(), plane.hSamp, dct.maxHSamp, 8);
        plane.blocksDown = scaled(size.height(), plane.vSamp, dct.maxVSamp, 8);
        plane.coefficients = std::make_unique_for_overwrite<qint16[]>(
            size_t(plane.blocksAcross) * size_t(plane.blocksDown) * 64);
        dct.planes.push_back(std::move(plane));
    }
    return dct;
}

void ComputeDctRows(const QImage& picture, PictureDct& dct, int firstRow, int endRow) {
    for (size_t c = 0; c < dct.planes.size(); ++c) {
        DctPlane& plane = dct.planes[c];
        std::vector<std::uint8_t> rows(size_t(plane.blocksAcross) * 8 * 8);
        const int firstBlockRow = firstRow * plane.vSamp;
        // The last MCU row may hold fewer block rows: 17 lines at 4:2:0 make 2 MCU rows but only 3
        // luma block rows, not 4.
        const int endBlockRow = std::min(endRow * plane.vSamp, plane.blocksDown);
        for (int by = firstBlockRow; by < endBlockRow; ++by) {
            for (int r = 0; r < 8; ++r) {
                PlaneRow(picture, plane, int(c), dct.maxHSamp, dct.maxVSamp, by * 8 + r,
                         rows.data() + size_t(r) * size_t(plane.blocksAcross) * 8);
            }
            for (int bx = 0; bx < plane.blocksAcross; ++bx) {
                std::array<std::int32_t, 64> block;
                for (int r = 0; r < 8; ++r) {
                    const std::uint8_t* line =
                        rows.data() + size_t(r) * size_t(plane.blocksAcross) * 8 + bx * 8;
                    for (int x = 0; x < 8; ++x) {
                        block[r * 8 + x] = int(line[x]) - 128;
                    }
                }
                ForwardDct(block.data(), plane.Block(bx, by));
            }
        }
    }
}
