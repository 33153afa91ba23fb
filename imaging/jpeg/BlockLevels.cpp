#include "BlockLevels.h"

#include "Trellis.h"
#include "WorkerPools.h"

#include <algorithm>
#include <cmath>

namespace {

const std::array<int, 64>& ValuesOf(const LibraryTableValues& values, size_t plane) {
    return plane == 0 ? values.luma : values.chroma;
}

size_t BlockCount(const DctPlane& plane) {
    return size_t(plane.blocksAcross) * size_t(plane.blocksDown);
}

// Every block row of every plane, as work items.
struct BlockRows {
    std::vector<std::pair<size_t, int>> rows; // plane, block row
    explicit BlockRows(const PictureDct& dct) {
        for (size_t c = 0; c < dct.planes.size(); ++c) {
            for (int y = 0; y < dct.planes[c].blocksDown; ++y) {
                rows.emplace_back(c, y);
            }
        }
    }
};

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

// The symbols the levels code, luma's and chroma's apart (their tables are).
std::array<SymbolCounts, 2> CountSymbols(const PictureDct& dct, const PictureLevels& levels) {
    std::array<SymbolCounts, 2> counts;
    for (size_t c = 0; c < dct.planes.size(); ++c) {
        SymbolCounts& count = counts[std::min<size_t>(c, 1)];
        int previous = 0;
        for (const BlockAt at : ScanOrder(dct, c)) {
            const qint16* block = levels.Block(c, at.x, at.y);
            count.CountAc(block);
            count.CountDc(block[0] - previous);
            previous = block[0];
        }
    }
    return counts;
}

} // namespace

PictureLevels PictureLevels::For(const PictureDct& dct) {
    PictureLevels levels;
    for (const DctPlane& plane : dct.planes) {
        levels.own.push_back(std::make_unique_for_overwrite<qint16[]>(BlockCount(plane) * 64));
        std::vector<qint16*>& rows = levels.rows.emplace_back();
        for (int y = 0; y < plane.blocksDown; ++y) {
            rows.push_back(levels.own.back().get() + size_t(y) * size_t(plane.blocksAcross) * 64);
        }
    }
    return levels;
}

bool ChooseLevels(const PictureDct& dct, const LibraryTableValues& values,
                  const LevelChoice& choice, PictureLevels& levels, QThreadPool& pool,
                  std::stop_token stop) {
    const BlockRows work(dct);
    const auto eachRow = [&](const std::function<void(size_t c, int y)>& row) {
        ParallelFor(
            int(work.rows.size()),
            [&](int i) {
                if (!stop.stop_requested()) {
                    row(work.rows[size_t(i)].first, work.rows[size_t(i)].second);
                }
            },
            pool);
        return !stop.stop_requested();
    };
    const QualityTables tables{QuantTable::ForValues(values.luma),
                               QuantTable::ForValues(values.chroma)};
    const bool rounded = eachRow([&](size_t c, int y) {
        const DctPlane& plane = dct.planes[c];
        tables.ForPlane(c).Quantise(plane.Block(0, y), levels.Block(c, 0, y),
                                    size_t(plane.blocksAcross));
    });
    if (!rounded || !choice.trellis) {
        return rounded;
    }
    // Twice: the bits of the plain levels' symbols, then of the first choice's.
    for (int pass = 0; pass < 2; ++pass) {
        const std::array<SymbolCounts, 2> counts = CountSymbols(dct, levels);
        const std::array<SymbolBits, 2> bits{SymbolBits::From(counts[0]),
                                             SymbolBits::From(counts[1])};
        const bool chosen = eachRow([&](size_t c, int y) {
            const DctPlane& plane = dct.planes[c];
            const std::array<int, 64>& steps = ValuesOf(values, c);
            for (int x = 0; x < plane.blocksAcross; ++x) {
                const qint16* block = plane.Block(x, y);
                const float lambda = choice.lambda / (1 + choice.masking * Busyness(block));
                ChooseAcLevels(block, steps, bits[std::min<size_t>(c, 1)], lambda,
                               levels.Block(c, x, y));
            }
        });
        if (!chosen) {
            return false;
        }
        // Each plane's DC levels along its scan, a plane a task.
        ParallelFor(
            int(dct.planes.size()),
            [&](int i) {
                const size_t c = size_t(i);
                const std::vector<BlockAt> order = ScanOrder(dct, c);
                std::vector<const qint16*> in(order.size());
                std::vector<qint16*> out(order.size());
                for (size_t t = 0; t < order.size(); ++t) {
                    in[t] = dct.planes[c].Block(order[t].x, order[t].y);
                    out[t] = levels.Block(c, order[t].x, order[t].y);
                }
                ChooseDcLevels(in.data(), in.size(), ValuesOf(values, c)[0],
                               bits[std::min<size_t>(c, 1)], choice.lambda, out.data());
            },
            pool);
    }
    return !stop.stop_requested();
}
