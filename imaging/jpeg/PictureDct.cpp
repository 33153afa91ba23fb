#include "PictureDct.h"

#include "WorkerPools.h"

#include <algorithm>
#include <cstdint>

namespace {

// Colour conversion as libjpeg's: 16-bit fixed point, Cb and Cr rounded by a hair under a
// half so that they never reach 256.
constexpr int kScaleBits = 16;
constexpr int kHalf = 1 << (kScaleBits - 1);
constexpr int kChromaOffset = (128 << kScaleBits) + kHalf - 1;

inline int Luma(QRgb p) {
    return (19595 * qRed(p) + 38470 * qGreen(p) + 7471 * qBlue(p) + kHalf) >> kScaleBits;
}
inline int BlueDifference(QRgb p) {
    return (-11059 * qRed(p) - 21709 * qGreen(p) + 32768 * qBlue(p) + kChromaOffset) >> kScaleBits;
}
inline int RedDifference(QRgb p) {
    return (32768 * qRed(p) - 27439 * qGreen(p) - 5329 * qBlue(p) + kChromaOffset) >> kScaleBits;
}

// The accurate integer forward DCT (Loeffler, Ligtenberg and Moschytz), with libjpeg's
// 13-bit constants and 2 extra bits between the passes. Input: samples minus 128.
constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;

// One pass of the transform over 8 vectors of 8 lanes: lane j of the outputs is the DCT of
// lane j of the inputs. Written lane by lane, so that the compiler makes vector code of it.
// The even outputs 0 and 4 are shifted up by `shiftUp`, or descaled by `-shiftUp`; the others
// descaled by `descale` bits.
__attribute__((target_clones("avx2", "default"))) void
ForwardDctPass(const std::int32_t (*in)[8], std::int32_t (*out)[8], int shiftUp, int descale) {
    const std::int32_t round = std::int32_t(1) << (descale - 1);
    const std::int32_t roundEven = shiftUp < 0 ? std::int32_t(1) << (-shiftUp - 1) : 0;
    for (int j = 0; j < 8; ++j) {
        const std::int32_t tmp0 = in[0][j] + in[7][j], tmp7 = in[0][j] - in[7][j];
        const std::int32_t tmp1 = in[1][j] + in[6][j], tmp6 = in[1][j] - in[6][j];
        const std::int32_t tmp2 = in[2][j] + in[5][j], tmp5 = in[2][j] - in[5][j];
        const std::int32_t tmp3 = in[3][j] + in[4][j], tmp4 = in[3][j] - in[4][j];

        const std::int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
        const std::int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
        if (shiftUp >= 0) {
            out[0][j] = (tmp10 + tmp11) * (1 << shiftUp);
            out[4][j] = (tmp10 - tmp11) * (1 << shiftUp);
        } else {
            out[0][j] = (tmp10 + tmp11 + roundEven) >> -shiftUp;
            out[4][j] = (tmp10 - tmp11 + roundEven) >> -shiftUp;
        }
        const std::int32_t z1 = (tmp12 + tmp13) * 4433;
        out[2][j] = (z1 + tmp13 * 6270 + round) >> descale;
        out[6][j] = (z1 - tmp12 * 15137 + round) >> descale;

        const std::int32_t z5 = (tmp4 + tmp6 + tmp5 + tmp7) * 9633;
        const std::int32_t o1 = (tmp4 + tmp7) * -7373, o2 = (tmp5 + tmp6) * -20995;
        const std::int32_t o3 = (tmp4 + tmp6) * -16069 + z5, o4 = (tmp5 + tmp7) * -3196 + z5;
        out[7][j] = (tmp4 * 2446 + o1 + o3 + round) >> descale;
        out[5][j] = (tmp5 * 16819 + o2 + o4 + round) >> descale;
        out[3][j] = (tmp6 * 25172 + o2 + o3 + round) >> descale;
        out[1][j] = (tmp7 * 12299 + o1 + o4 + round) >> descale;
    }
}

// The transform of the 8x8 samples at `samples` (rows `stride` apart), in natural order: a
// pass along each row, then along each column.
void ForwardDct(const std::uint8_t* samples, size_t stride, qint16* out) {
    std::int32_t across[8][8], rowPass[8][8], down[8][8], result[8][8];
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            across[x][y] = int(samples[size_t(y) * stride + size_t(x)]) - 128; // lanes: rows
        }
    }
    ForwardDctPass(across, rowPass, kPass1Bits, kConstBits - kPass1Bits);
    for (int u = 0; u < 8; ++u) {
        for (int y = 0; y < 8; ++y) {
            down[y][u] = rowPass[u][y]; // lanes: horizontal frequencies
        }
    }
    ForwardDctPass(down, result, -kPass1Bits, kConstBits + kPass1Bits);
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            out[8 * v + u] = static_cast<qint16>(result[v][u]);
        }
    }
}

// One channel of a picture row, for `width` samples: the picture's last column repeats past
// its edge, as libjpeg pads.
__attribute__((target_clones("avx2", "default"))) void
ChannelRow(const QRgb* pixels, int pictureWidth, int channel, int width, int* out) {
    const int inside = std::min(width, pictureWidth);
    if (channel == 0) {
        for (int x = 0; x < inside; ++x) {
            out[x] = Luma(pixels[x]);
        }
    } else if (channel == 1) {
        for (int x = 0; x < inside; ++x) {
            out[x] = BlueDifference(pixels[x]);
        }
    } else {
        for (int x = 0; x < inside; ++x) {
            out[x] = RedDifference(pixels[x]);
        }
    }
    std::fill(out + inside, out + width, out[inside - 1]);
}

// One row of a plane's samples, padded to its blocks as libjpeg pads: the picture's last
// column and row repeat, and a plane's last real row repeats below it. `work` holds two rows
// of full-size samples.
void PlaneRow(const QImage& picture, const DctPlane& plane, int channel, int maxH, int maxV,
              int row, std::vector<int>& work, std::uint8_t* out) {
    row = std::min(row, plane.samplesDown - 1);
    const int across = maxH / plane.hSamp, down = maxV / plane.vSamp;
    const int lastRow = picture.height() - 1;
    const int width = plane.blocksAcross * 8;
    const int fullWidth = width * across;
    work.resize(2 * size_t(fullWidth));
    int* upper = work.data();
    int* lower = work.data() + fullWidth;
    const auto line = [&picture](int y) {
        return reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    };
    ChannelRow(line(std::min(row * down, lastRow)), picture.width(), channel, fullWidth, upper);
    if (across == 1) {
        for (int x = 0; x < width; ++x) {
            out[x] = static_cast<std::uint8_t>(upper[x]);
        }
    } else if (down == 1) { // 2:1 across; the rounding alternates 0, 1
        for (int x = 0; x < width; ++x) {
            out[x] = static_cast<std::uint8_t>((upper[2 * x] + upper[2 * x + 1] + (x & 1)) >> 1);
        }
    } else { // 2:1 both ways; the rounding alternates 1, 2
        ChannelRow(line(std::min(row * down + 1, lastRow)), picture.width(), channel, fullWidth,
                   lower);
        for (int x = 0; x < width; ++x) {
            out[x] = static_cast<std::uint8_t>(
                (upper[2 * x] + upper[2 * x + 1] + lower[2 * x] + lower[2 * x + 1] + 1 + (x & 1)) >>
                2);
        }
    }
}

} // namespace

PictureDct DctLayout(const QSize& size, JpegSettings::Subsampling subsampling, bool withBlocks) {
    PictureDct dct;
    dct.size = size;
    dct.subsampling = subsampling;
    const bool grey = subsampling == JpegSettings::Subsampling::Grey;
    dct.maxHSamp = ModeOf(subsampling).lumaAcross;
    dct.maxVSamp = ModeOf(subsampling).lumaDown;
    const int planeCount = grey ? 1 : 3;
    for (int c = 0; c < planeCount; ++c) {
        DctPlane plane;
        plane.hSamp = c == 0 ? dct.maxHSamp : 1;
        plane.vSamp = c == 0 ? dct.maxVSamp : 1;
        const auto scaled = [](int length, int samp, int maxSamp, int unit) {
            return int((qint64(length) * samp + qint64(maxSamp) * unit - 1) /
                       (qint64(maxSamp) * unit));
        };
        plane.samplesDown = scaled(size.height(), plane.vSamp, dct.maxVSamp, 1);
        plane.blocksAcross = scaled(size.width(), plane.hSamp, dct.maxHSamp, 8);
        plane.blocksDown = scaled(size.height(), plane.vSamp, dct.maxVSamp, 8);
        if (withBlocks) {
            plane.coefficients = std::make_unique_for_overwrite<qint16[]>(
                size_t(plane.blocksAcross) * size_t(plane.blocksDown) * 64);
        }
        dct.planes.push_back(std::move(plane));
    }
    return dct;
}

void ComputeDctRows(const QImage& picture, PictureDct& dct, int firstRow, int endRow) {
    for (size_t c = 0; c < dct.planes.size(); ++c) {
        DctPlane& plane = dct.planes[c];
        std::vector<std::uint8_t> rows(size_t(plane.blocksAcross) * 8 * 8);
        std::vector<int> work;
        const int firstBlockRow = firstRow * plane.vSamp;
        const int endBlockRow = std::min(endRow * plane.vSamp, plane.blocksDown);
        for (int by = firstBlockRow; by < endBlockRow; ++by) {
            for (int r = 0; r < 8; ++r) {
                PlaneRow(picture, plane, int(c), dct.maxHSamp, dct.maxVSamp, by * 8 + r, work,
                         rows.data() + size_t(r) * size_t(plane.blocksAcross) * 8);
            }
            const size_t stride = size_t(plane.blocksAcross) * 8;
            for (int bx = 0; bx < plane.blocksAcross; ++bx) {
                ForwardDct(rows.data() + size_t(bx) * 8, stride, plane.Block(bx, by));
            }
        }
    }
}

PictureDct WholePictureDct(const QImage& picture, JpegSettings::Subsampling subsampling,
                           QThreadPool& pool) {
    PictureDct dct = DctLayout(picture.size(), subsampling);
    constexpr int kMcuRowsPerItem = 8;
    const int rows = dct.McuRows();
    ParallelFor((rows + kMcuRowsPerItem - 1) / kMcuRowsPerItem,
                [&](int item) {
                    const int first = item * kMcuRowsPerItem;
                    ComputeDctRows(picture, dct, first, std::min(rows, first + kMcuRowsPerItem));
                },
                pool);
    return dct;
}
