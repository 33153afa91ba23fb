#include "BlockLevels.h"

#include "Trellis.h"
#include "WorkerPools.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

const std::array<int, 64>& ValuesOf(const LibraryTableValues& values, size_t plane) {
    return plane == 0 ? values.luma : values.chroma;
}

size_t BlockCount(const DctPlane& plane) {
    return size_t(plane.blocksAcross) * size_t(plane.blocksDown);
}

// A block's place in its plane, row by row.
struct BlockAt {
    int x, y;
};

// The blocks of one plane in the order a scan codes them: MCU by MCU when the planes are
// interleaved, each MCU's blocks row by row; blocks past the picture's edge are the coder's
// own, which repeat the DC before them and so leave the prediction as it is.
std::vector<BlockAt> ScanOrder(const PictureDct& dct, size_t c) {
    const DctPlane& plane = dct.planes[c];
    std::vector<BlockAt> order;
    order.reserve(BlockCount(plane));
    const int h = dct.planes.size() == 1 ? 1 : plane.hSamp;
    const int v = dct.planes.size() == 1 ? 1 : plane.vSamp;
    for (int my = 0; my * v < plane.blocksDown; ++my) {
        for (int mx = 0; mx * h < plane.blocksAcross; ++mx) {
            for (int y = my * v; y < std::min(plane.blocksDown, (my + 1) * v); ++y) {
                for (int x = mx * h; x < std::min(plane.blocksAcross, (mx + 1) * h); ++x) {
                    order.push_back({x, y});
                }
            }
        }
    }
    return order;
}

// How far a block's samples stray from their mean, in tens of sample levels: the busyness that
// hides its errors. (The DCT is orthonormal but for libjpeg's factor of 8.)
float Busyness(const qint16* block) {
    float energy = 0;
    for (size_t n = 1; n < 64; ++n) {
        energy += float(block[n]) * float(block[n]);
    }
    return std::sqrt(energy / 64) / (8 * 10);
}

// The picture in bands of whole MCU rows, each band's blocks computed as the whole picture's
// (an MCU row's samples come from its own rows; the last band ends where the picture does).
class DctBands {
public:
    static constexpr int kMcuRows = 4;

    DctBands(const QImage& picture, JpegSettings::Subsampling subsampling)
        : picture_(picture), subsampling_(subsampling),
          layout_(DctLayout(picture.size(), subsampling, false)) {}

    const PictureDct& Layout() const { return layout_; }
    int Count() const { return (layout_.McuRows() + kMcuRows - 1) / kMcuRows; }

    // Band `band`'s blocks, and its first block row in each plane of the whole.
    PictureDct Band(int band, std::array<int, 3>& firstBlockRow) const {
        const int top = band * kMcuRows * layout_.McuHeight();
        const int rows = std::min(picture_.height() - top, kMcuRows * layout_.McuHeight());
        const QImage view(picture_.constScanLine(top), picture_.width(), rows,
                          picture_.bytesPerLine(), picture_.format());
        PictureDct dct = DctLayout(view.size(), subsampling_);
        ComputeDctRows(view, dct, 0, dct.McuRows());
        for (size_t c = 0; c < dct.planes.size(); ++c) {
            firstBlockRow[c] = band * kMcuRows * dct.planes[c].vSamp;
        }
        return dct;
    }

private:
    const QImage& picture_;
    JpegSettings::Subsampling subsampling_;
    PictureDct layout_;
};

// Each band once, with its number, on the calling thread and the free ones of `pool`; false
// when stopped.
using BandWork = std::function<void(int band, const PictureDct&, const std::array<int, 3>&)>;
bool ForEachBand(const DctBands& bands, QThreadPool& pool, const std::stop_token& stop,
                 const BandWork& take) {
    ParallelFor(
        bands.Count(),
        [&](int band) {
            if (stop.stop_requested()) {
                return;
            }
            std::array<int, 3> first{};
            const PictureDct dct = bands.Band(band, first);
            take(band, dct, first);
        },
        pool);
    return !stop.stop_requested();
}

} // namespace

bool ChooseLevels(const QImage& picture, JpegSettings::Subsampling subsampling,
                  const LibraryTableValues& values, const LevelChoice& choice,
                  PictureLevels& levels, QThreadPool& pool, std::stop_token stop) {
    const DctBands bands(picture, subsampling);
    const PictureDct& layout = bands.Layout();
    const size_t planes = layout.planes.size();
    const QualityTables tables{QuantTable::ForValues(values.luma),
                               QuantTable::ForValues(values.chroma)};
    // Plain rounding, into the levels' own rows.
    const BandWork rounded = [&](int, const PictureDct& band, const std::array<int, 3>& first) {
        for (size_t c = 0; c < planes; ++c) {
            const DctPlane& plane = band.planes[c];
            for (int y = 0; y < plane.blocksDown; ++y) {
                tables.ForPlane(c).Quantise(plane.Block(0, y), levels.Block(c, 0, first[c] + y),
                                            size_t(plane.blocksAcross));
            }
        }
    };
    if (!choice.trellis) {
        return ForEachBand(bands, pool, stop, rounded);
    }
    // The trellis with the bits of the plain levels' symbols (choosing again with the bits of its
    // own choice saved 0.1 % of the bytes, for another pass over the blocks). Each band's AC
    // counts are added in the bands' order; the DC coefficients are kept for choosing the DC
    // levels along each plane's scan at the end.
    std::vector<std::array<SymbolCounts, 2>> bandCounts(size_t(bands.Count()));
    const bool plain = ForEachBand(
        bands, pool, stop, [&](int b, const PictureDct& band, const std::array<int, 3>& first) {
            rounded(b, band, first);
            for (size_t c = 0; c < planes; ++c) {
                for (int y = 0; y < band.planes[c].blocksDown; ++y) {
                    for (int x = 0; x < band.planes[c].blocksAcross; ++x) {
                        bandCounts[size_t(b)][std::min<size_t>(c, 1)].CountAc(
                            levels.Block(c, x, first[c] + y));
                    }
                }
            }
        });
    if (!plain) {
        return false;
    }
    std::array<SymbolCounts, 2> counts;
    for (const auto& band : bandCounts) {
        counts[0].Add(band[0]), counts[1].Add(band[1]);
    }
    // The DC differences of the plain levels, along each scan.
    for (size_t c = 0; c < planes; ++c) {
        int previous = 0;
        for (const BlockAt at : ScanOrder(layout, c)) {
            const int level = levels.Block(c, at.x, at.y)[0];
            counts[std::min<size_t>(c, 1)].CountDc(level - previous);
            previous = level;
        }
    }
    const std::array<SymbolBits, 2> bits{SymbolBits::From(counts[0]), SymbolBits::From(counts[1])};
    std::vector<std::vector<qint16>> dc(planes);
    for (size_t c = 0; c < planes; ++c) {
        dc[c].resize(BlockCount(layout.planes[c]));
    }
    const bool chosen = ForEachBand(
        bands, pool, stop, [&](int, const PictureDct& band, const std::array<int, 3>& first) {
            for (size_t c = 0; c < planes; ++c) {
                const DctPlane& plane = band.planes[c];
                const std::array<int, 64>& steps = ValuesOf(values, c);
                for (int y = 0; y < plane.blocksDown; ++y) {
                    for (int x = 0; x < plane.blocksAcross; ++x) {
                        const qint16* block = plane.Block(x, y);
                        const float lambda = choice.lambda / (1 + choice.masking * Busyness(block));
                        ChooseAcLevels(block, steps, bits[std::min<size_t>(c, 1)], lambda,
                                       levels.Block(c, x, first[c] + y));
                        dc[c][size_t(first[c] + y) * size_t(plane.blocksAcross) + size_t(x)] =
                            block[0];
                    }
                }
            }
        });
    if (!chosen) {
        return false;
    }
    // Each plane's DC levels along its scan, a plane a task.
    ParallelFor(
        int(planes),
        [&](int i) {
            const size_t c = size_t(i);
            const std::vector<BlockAt> order = ScanOrder(layout, c);
            std::vector<const qint16*> in(order.size());
            std::vector<qint16*> out(order.size());
            for (size_t t = 0; t < order.size(); ++t) {
                in[t] = &dc[c][size_t(order[t].y) * size_t(layout.planes[c].blocksAcross) +
                               size_t(order[t].x)];
                out[t] = levels.Block(c, order[t].x, order[t].y);
            }
            ChooseDcLevels(in.data(), in.size(), ValuesOf(values, c)[0],
                           bits[std::min<size_t>(c, 1)], choice.lambda, out.data());
        },
        pool);
    return !stop.stop_requested();
}
