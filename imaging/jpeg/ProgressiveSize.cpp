#include "ProgressiveSize.h"

#include "JpegLimits.h"
#include "JpegQuantisation.h"
#include "Libjpeg.h"
#include "LibjpegSettings.h"
#include "ProgressiveCoding.h"
#include "ScanCoder.h"
#include "WorkerPools.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The library makes each scan's optimal tables with this; it exports it without declaring it
// in its public header.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

namespace {

using Script = ProgressiveScript;

using Scans = std::vector<const ScriptScan*>;

// One MCU row of the blocks a pass reads: each block quantised once, and its masks by level
// made once, for all the pass's scans.
class QuantisedMcuRow {
public:
    QuantisedMcuRow(const PictureDct& dct, const QualityTables& tables, const Scans& scans)
        : dct_(dct), tables_(tables), components_(dct.planes.size()) {
        for (const ScriptScan* scan : scans) {
            for (const int c : scan->components) {
                if (scan->Ss > 0) { // AC scans read the masks at Al, refining ones at Al + 1
                    Component& component = components_[size_t(c)];
                    component.levels =
                        std::max(component.levels, scan->Al + (scan->Ah == 0 ? 1 : 2));
                }
            }
        }
        for (size_t c = 0; c < components_.size(); ++c) {
            const DctPlane& plane = dct.planes[c];
            Component& component = components_[c];
            component.levels = std::min(component.levels, kMostLevels);
            const size_t blocks = size_t(plane.blocksAcross) * size_t(plane.vSamp);
            component.blocks.resize(blocks * 64);
            component.masks.resize(blocks * size_t(component.levels));
        }
    }

    // Quantises MCU row `mcuRow`.
    void Read(int mcuRow) {
        for (size_t c = 0; c < components_.size(); ++c) {
            const DctPlane& plane = dct_.planes[c];
            Component& component = components_[c];
            component.rows = std::clamp(plane.blocksDown - mcuRow * plane.vSamp, 0, plane.vSamp);
            const size_t blocks = size_t(plane.blocksAcross) * size_t(component.rows);
            if (blocks == 0) {
                continue;
            }
            tables_.ForPlane(c).Quantise(plane.Block(0, mcuRow * plane.vSamp),
                                         component.blocks.data(), blocks);
            if (component.levels > 0) {
                BlockLevels(component.blocks.data(), blocks, component.levels,
                            component.masks.data());
            }
        }
    }

    // The block rows of component `c` in the row read (fewer than its vSamp at the picture's
    // foot).
    int Rows(size_t c) const { return components_[c].rows; }
    // Component `c`'s first block and its masks; its further blocks, and their masks, follow
    // them, block row by block row.
    const qint16* Blocks(size_t c) const { return components_[c].blocks.data(); }
    const std::uint64_t* Levels(size_t c) const { return components_[c].masks.data(); }
    size_t LevelsPerBlock(size_t c) const { return size_t(components_[c].levels); }

private:
    struct Component {
        int levels = 0, rows = 0;
        std::vector<qint16> blocks;
        std::vector<std::uint64_t> masks;
    };
    const PictureDct& dct_;
    const QualityTables& tables_;
    std::vector<Component> components_;
};

// Each block of MCUs [firstMcu, endMcu) of a scan of several components in the row read, in
// the library's order, with its DC: blocks past a component's edge stand in with the DC of the
// block before them, as the library's do.
template <typename Visit>
void ForEachMcuBlock(const PictureDct& dct, const ScriptScan& scan, const QuantisedMcuRow& row,
                     int firstMcu, int endMcu, const Visit& visit) {
    struct Part {
        int c = 0, hSamp = 1, vSamp = 1, rows = 0, across = 0;
        const qint16* blocks = nullptr;
    };
    std::array<Part, 4> parts; // a scan has at most four components
    const size_t count = std::min(parts.size(), scan.components.size());
    for (size_t i = 0; i < count; ++i) {
        const auto c = size_t(scan.components[i]);
        const DctPlane& plane = dct.planes[c];
        parts[i] = {int(c),      plane.hSamp,        plane.vSamp,
                    row.Rows(c), plane.blocksAcross, row.Blocks(c)};
    }
    for (int mx = firstMcu; mx < endMcu; ++mx) {
        int previousDc = 0;
        for (size_t i = 0; i < count; ++i) {
            const Part& part = parts[i];
            for (int v = 0; v < part.vSamp; ++v) {
                for (int h = 0; h < part.hSamp; ++h) {
                    const int x = mx * part.hSamp + h;
                    if (v < part.rows && x < part.across) {
                        previousDc =
                            part.blocks[(size_t(v) * size_t(part.across) + size_t(x)) * 64];
                    }
                    visit(part.c, previousDc);
                }
            }
        }
    }
}

int McusAcross(const PictureDct& dct) {
    return (dct.size.width() + 8 * dct.maxHSamp - 1) / (8 * dct.maxHSamp);
}

// A scan's part of the row read, in the library's order: a single component's blocks row by
// row, or whole MCUs of several.
template <typename Out>
void CodeScanRow(const PictureDct& dct, const Script& script, const ScriptScan& scan,
                 const QuantisedMcuRow& row, ScanCoder<Out>& coder) {
    const auto codeDc = [&](int c, int dc) {
        scan.Ah == 0 ? coder.DcFirst(script.dcTable[size_t(c)], c, dc) : coder.DcRefine(dc);
    };
    if (scan.components.size() > 1) { // only DC scans interleave
        ForEachMcuBlock(dct, scan, row, 0, McusAcross(dct), codeDc);
        return;
    }
    const int c = scan.components[0];
    const size_t blocks = size_t(row.Rows(size_t(c))) * size_t(dct.planes[size_t(c)].blocksAcross);
    const qint16* block = row.Blocks(size_t(c));
    if (scan.Ss == 0) {
        for (size_t b = 0; b < blocks; ++b) {
            codeDc(c, block[64 * b]);
        }
        return;
    }
    const std::uint64_t* levels = row.Levels(size_t(c));
    const size_t step = row.LevelsPerBlock(size_t(c));
    if (scan.Ah == 0) {
        for (size_t b = 0; b < blocks; ++b, block += 64, levels += step) {
            coder.AcFirst(block, levels);
        }
    } else {
        for (size_t b = 0; b < blocks; ++b, block += 64, levels += step) {
            coder.AcRefine(block, levels);
        }
    }
}

// The DCs that the first scans' differences start from in MCU row `mcuRow`, when it is not the
// first: those of the blocks coded last before it.
template <typename Out>
void StartDcs(const PictureDct& dct, const Scans& scans, QuantisedMcuRow& row, int mcuRow,
              std::vector<std::unique_ptr<ScanCoder<Out>>>& coders) {
    row.Read(mcuRow - 1);
    for (size_t i = 0; i < scans.size(); ++i) {
        const ScriptScan& scan = *scans[i];
        if (scan.Ss != 0 || scan.Ah != 0) {
            continue;
        }
        if (scan.components.size() > 1) {
            ForEachMcuBlock(dct, scan, row, McusAcross(dct) - 1, McusAcross(dct),
                            [&](int c, int dc) { coders[i]->DcFrom(c, dc); });
            continue;
        }
        const int c = scan.components[0];
        const size_t blocks =
            size_t(row.Rows(size_t(c))) * size_t(dct.planes[size_t(c)].blocksAcross);
        if (blocks > 0) { // the row's last block
            coders[i]->DcFrom(c, row.Blocks(size_t(c))[(blocks - 1) * 64]);
        }
    }
}

// MCU rows [firstRow, endRow) of `scans`, each scan into its coder.
template <typename Out>
bool CodeMcuRows(const PictureDct& dct, const QualityTables& tables, const Script& script,
                 const Scans& scans, std::vector<std::unique_ptr<ScanCoder<Out>>>& coders,
                 int firstRow, int endRow, const std::stop_token& stop) {
    QuantisedMcuRow row(dct, tables, scans);
    if (firstRow > 0) {
        StartDcs(dct, scans, row, firstRow, coders);
    }
    for (int my = firstRow; my < endRow; ++my) {
        if (stop.stop_requested()) {
            return false;
        }
        row.Read(my);
        for (size_t i = 0; i < scans.size(); ++i) {
            CodeScanRow(dct, script, *scans[i], row, *coders[i]);
        }
    }
    return true;
}

// A pass of `scans` over the whole picture, scan i's output starting as `starts[i]`: the
// outputs, scan by scan. With more than one piece, pieces of rows are coded side by side on
// `pool` (scan i's output of each piece starting as `pieceStarts[i]`), and taken up in order
// by each scan, whose own output gets what the pieces could not code alone: `append` puts a
// piece's output after the scan's.
template <typename Whole, typename Piece>
std::optional<std::vector<Whole>>
CodePass(const PictureDct& dct, const QualityTables& tables, const Script& script,
         const Scans& scans, const std::vector<Whole>& starts,
         const std::vector<Piece>& pieceStarts, int pieces, QThreadPool* pool,
         const std::stop_token& stop, const std::function<void(Whole&, const Piece&)>& append) {
    const auto coderOf = [&](size_t i, bool deferring, const auto& start) {
        using Out = std::decay_t<decltype(start)>;
        const int ac = script.acTable[size_t(scans[i]->components[0])];
        return std::make_unique<ScanCoder<Out>>(*scans[i], ac, deferring, start);
    };
    std::vector<std::unique_ptr<ScanCoder<Whole>>> whole;
    whole.reserve(scans.size());
    for (size_t i = 0; i < scans.size(); ++i) {
        whole.push_back(coderOf(i, false, starts[i]));
    }
    const int rows = dct.McuRows();
    if (!pool || pieces <= 1) {
        if (!CodeMcuRows(dct, tables, script, scans, whole, 0, rows, stop)) {
            return std::nullopt;
        }
    } else {
        std::vector<std::vector<std::unique_ptr<ScanCoder<Piece>>>> coders(
            static_cast<size_t>(pieces));
        std::atomic<bool> failed{false};
        ParallelFor(
            pieces,
            [&](int piece) {
                auto& own = coders[size_t(piece)];
                for (size_t i = 0; i < scans.size(); ++i) {
                    own.push_back(coderOf(i, piece > 0 && scans[i]->Ss > 0, pieceStarts[i]));
                }
                if (!CodeMcuRows(dct, tables, script, scans, own, rows * piece / pieces,
                                 rows * (piece + 1) / pieces, stop)) {
                    failed = true;
                }
            },
            *pool);
        if (failed) {
            return std::nullopt;
        }
        for (size_t i = 0; i < scans.size(); ++i) {
            for (const auto& own : coders) {
                whole[i]->Continue(*own[i]);
                append(whole[i]->out, own[i]->out);
                whole[i]->TakeRun(*own[i]);
            }
        }
    }
    std::vector<Whole> outs;
    outs.reserve(whole.size()); // a scan's counts are large: moved once
    for (const auto& coder : whole) {
        coder->Finish();
        outs.push_back(std::move(coder->out));
    }
    return outs;
}

// A table's codes as the library derives them from its counts of each length (with each
// length from bit 16).
void DeriveCodes(const JHUFF_TBL& table, SymbolCodes::value_type& codes) {
    unsigned code = 0;
    int next = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < table.bits[length]; ++i) {
            const int symbol = table.huffval[next++];
            codes[size_t(symbol)] = std::uint32_t(length) << 16 | code++;
        }
        code <<= 1;
    }
}

// The tables the library makes for a scan from its counts, into `packed`: the bytes of their
// markers, or nothing when the library fails.
std::optional<qint64> MakeTables(LibjpegCompressor& library, const Script& script,
                                 const ScriptScan& scan, SymbolCounts& counts,
                                 PackedBytes& packed) {
    qint64 tableBytes = 0;
    std::array<bool, kHuffmanTables> made{};
    const bool ok = library.Run([&](jpeg_compress_struct& info) {
        for (const int c : scan.components) {
            const int table = scan.Ss == 0 ? script.dcTable[size_t(c)] : script.acTable[size_t(c)];
            if (table < 0 || table >= kHuffmanTables || made[size_t(table)]) {
                continue;
            }
            made[size_t(table)] = true;
            JHUFF_TBL huffman{};
            jpeg_gen_optimal_table(&info, &huffman, counts.freq[size_t(table)].data());
            DeriveCodes(huffman, packed.codes[size_t(table)]);
            int symbols = 0;
            for (int length = 1; length <= 16; ++length) {
                symbols += huffman.bits[length];
            }
            tableBytes += 2 + 2 + 1 + 16 + symbols; // its own marker
        }
    });
    if (!ok) {
        return std::nullopt;
    }
    return tableBytes;
}

// The bits of a DC refinement: one for each block it codes, those of its MCUs past the picture's
// edges included.
qint64 DcRefinementBits(const PictureDct& dct, const ScriptScan& scan) {
    if (scan.components.size() > 1) {
        qint64 perMcu = 0;
        for (const int c : scan.components) {
            perMcu += dct.planes[size_t(c)].hSamp * dct.planes[size_t(c)].vSamp;
        }
        return qint64(McusAcross(dct)) * dct.McuRows() * perMcu;
    }
    const DctPlane& plane = dct.planes[size_t(scan.components[0])];
    return qint64(plane.blocksAcross) * plane.blocksDown;
}

// The bits of a counted scan coded with `codes`: each symbol's code and the bits beside it.
qint64 CodedBits(const SymbolCounts& counts, const SymbolCodes& codes) {
    qint64 bits = counts.bits;
    for (size_t t = 0; t < codes.size(); ++t) {
        for (size_t symbol = 0; symbol < codes[t].size(); ++symbol) {
            bits += qint64(counts.freq[t][symbol]) * qint64(codes[t][symbol] >> 16);
        }
    }
    return bits;
}

// The bytes of all scans: their tables' markers and their entropy-coded data. Every scan is
// coded in the same two passes over the blocks (the symbols counted, then the bits packed with
// the tables made from the counts), with `pool` in pieces of rows side by side. The first pass
// knows every bit, so only the 0s stuffed after bytes of 0xFF are left to the second: when the
// scans are larger than `within` without them, that is what is returned, not exact.
std::optional<CodedSize> ScanBytes(const PictureDct& dct, const QualityTables& tables,
                                   const Script& script, QThreadPool* pool,
                                   const std::stop_token& stop, qint64 within) {
    constexpr int kRowsPerPiece = 16;
    const int pieces =
        pool ? std::clamp(dct.McuRows() / kRowsPerPiece, 1, 2 * pool->maxThreadCount() + 2) : 1;
    Scans all, counted; // a DC refinement's bits go out as they are, with no table
    for (const ScriptScan& scan : script.scans) {
        all.push_back(&scan);
        if (scan.Ss != 0 || scan.Ah == 0) {
            counted.push_back(&scan);
        }
    }
    const std::vector<SymbolCounts> noCounts(counted.size());
    auto counts = CodePass<SymbolCounts, SymbolCounts>(
        dct, tables, script, counted, noCounts, noCounts, pieces, pool, stop,
        [](SymbolCounts& whole, const SymbolCounts& piece) { whole.Add(piece); });
    if (!counts) {
        return std::nullopt;
    }
    std::vector<PackedBytes> packers(all.size());
    LibjpegCompressor library; // the tables' maker, for every scan
    qint64 tableBytes = 0, unstuffedBytes = 0;
    for (size_t i = 0, j = 0; i < all.size(); ++i) {
        qint64 bits = 0;
        if (j < counted.size() && counted[j] == all[i]) {
            const SymbolCounts scanCounts = (*counts)[j]; // making the tables changes them
            const auto bytes = MakeTables(library, script, *all[i], (*counts)[j++], packers[i]);
            if (!bytes) {
                return std::nullopt;
            }
            tableBytes += *bytes;
            bits = CodedBits(scanCounts, packers[i].codes);
        } else {
            bits = DcRefinementBits(dct, *all[i]);
        }
        unstuffedBytes += (bits + 7) / 8; // the last byte filled
    }
    if (tableBytes + unstuffedBytes > within) {
        return CodedSize{tableBytes + unstuffedBytes, false};
    }
    std::vector<BitRecorder> recorders(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        recorders[i].tables = &packers[i];
    }
    auto packed = CodePass<PackedBytes, BitRecorder>(
        dct, tables, script, all, packers, recorders, pieces, pool, stop,
        [](PackedBytes& whole, const BitRecorder& piece) { piece.AppendTo(whole); });
    if (!packed) {
        return std::nullopt;
    }
    qint64 total = tableBytes;
    for (PackedBytes& scan : *packed) {
        scan.Flush();
        total += scan.bytes;
    }
    return CodedSize{total, true};
}

} // namespace

std::optional<CodedSize> ProgressiveFileBytes(const PictureDct& dct, const QualityCoding& coding,
                                              std::stop_token stop, QThreadPool* pool,
                                              qint64 within) {
    if (!coding.progressive || coding.settings.subsampling != dct.subsampling ||
        !JpegCanCode(dct.size) || stop.stop_requested()) {
        return std::nullopt;
    }
    const qint64 fixed = coding.progressive->fixedBytes;
    std::optional<CodedSize> size =
        ScanBytes(dct, coding.tables, coding.progressive->script, pool, stop, within - fixed);
    if (!size || stop.stop_requested()) {
        return std::nullopt;
    }
    size->bytes += fixed;
    return size;
}
