#include "ProgressiveSize.h"

#include "FidelityKernels.h"
#include "JpegEncoder.h"
#include "JpegMarkers.h"
#include "JpegQuantisation.h"
#include "Libjpeg.h"
#include "LibjpegSettings.h"
#include "PictureFiles.h"
#include "WorkerPools.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

// The library makes each scan's optimal tables with this; it exports it without declaring it
// in its public header.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

namespace {

// Where each coefficient of the zigzag order lies in a block's natural order.
constexpr std::array<int, 64> kNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// For each byte of a block's 64 flags in natural order (its eight coefficients), and each value
// of it, those flags at their zigzag positions.
constexpr auto kZigzagOfNaturalByte = [] {
    std::array<int, 64> zigzag{};
    for (int k = 0; k < 64; ++k) {
        zigzag[size_t(kNaturalOrder[size_t(k)])] = k;
    }
    std::array<std::array<std::uint64_t, 256>, 8> table{};
    for (int byte = 0; byte < 8; ++byte) {
        for (int value = 0; value < 256; ++value) {
            for (int bit = 0; bit < 8; ++bit) {
                if (value & (1 << bit)) {
                    table[size_t(byte)][size_t(value)] |= 1ull << zigzag[size_t(8 * byte + bit)];
                }
            }
        }
    }
    return table;
}();

// For each level l below `levels`, which of a block's coefficients (natural order) have a
// magnitude of at least 2^l: plain lanes, in AVX2 code where the CPU has it.
KERNEL_CLONES void LevelFlags(const qint16* block, int levels, std::uint8_t (*flags)[64]) {
    for (int level = 0; level < levels; ++level) {
        const int least = 1 << level;
        for (int n = 0; n < 64; ++n) {
            const int value = block[n];
            flags[level][n] = (value < 0 ? -value : value) >= least;
        }
    }
}

// Flags of 0 or 1, one a coefficient in natural order, as bits at the zigzag positions.
std::uint64_t ZigzagMask(const std::uint8_t* flags) {
    std::uint64_t mask = 0;
    for (size_t byte = 0; byte < 8; ++byte) {
        std::uint64_t eight;
        std::memcpy(&eight, flags + 8 * byte, 8);
        // Each flag's bit gathered into the top byte, the first flag lowest.
        const auto bits = size_t((eight * 0x0102040810204080ull) >> 56);
        mask |= kZigzagOfNaturalByte[byte][bits];
    }
    return mask;
}

// A block's levels as zigzag masks: bit k of level l is set where coefficient k has a magnitude
// of at least 2^l.
constexpr int kMostLevels = 16;
void BlockLevels(const qint16* block, int levels, std::uint64_t* masks) {
    alignas(32) std::uint8_t flags[kMostLevels][64];
    LevelFlags(block, levels, flags);
    for (int level = 0; level < levels; ++level) {
        masks[level] = ZigzagMask(flags[level]);
    }
}

// The library ends a run of empty blocks at this length, and before its buffer of correction
// bits could overflow in the next block (it holds 1000).
constexpr int kLongestEobRun = 0x7FFF;
constexpr int kMostHeldCorrectionBits = 1000 - 64 + 1;

constexpr int kTables = 4;

int BitLength(unsigned value) {
    return value == 0 ? 0 : std::bit_width(value);
}

struct ScriptScan {
    std::vector<int> components;
    int Ss = 0, Se = 0, Ah = 0, Al = 0;
};

// What the library's set-up for the settings says: its scans, and each component's tables.
struct Script {
    std::vector<ScriptScan> scans;
    std::array<int, 4> dcTable{}, acTable{};
};

std::optional<Script> ScriptFor(const QSize& size, int quality, const JpegSettings& settings) {
    Script script;
    LibjpegCompressor library;
    const bool read = library.Run([&](jpeg_compress_struct& info) {
        SetUpCompressor(info, size, quality, settings);
        for (int c = 0; c < info.num_components && c < 4; ++c) {
            script.dcTable[size_t(c)] = info.comp_info[c].dc_tbl_no;
            script.acTable[size_t(c)] = info.comp_info[c].ac_tbl_no;
        }
        for (int i = 0; i < info.num_scans; ++i) {
            const jpeg_scan_info& scan = info.scan_info[i];
            ScriptScan entry{{}, scan.Ss, scan.Se, scan.Ah, scan.Al};
            entry.components.assign(scan.component_index,
                                    scan.component_index + scan.comps_in_scan);
            script.scans.push_back(entry);
        }
    });
    if (!read || script.scans.empty()) {
        return std::nullopt;
    }
    return script;
}

// The bytes of the file that do not depend on the blocks: everything but the Huffman tables and
// the entropy-coded data, as the encoder writes them for a tiny picture with the same settings.
std::optional<qint64> FixedBytes(int quality, const JpegSettings& settings,
                                 const JpegMetadata& metadata) {
    QImage tiny(8, 8, QImage::Format_RGB32);
    tiny.fill(Qt::gray);
    JpegEncoder encoder;
    if (!encoder.Encode(tiny, tiny.rect(), quality, settings, metadata)) {
        return std::nullopt;
    }
    qint64 variable = 0;
    const bool whole = WalkJpegFile(
        encoder.Data(), encoder.Size(),
        [&](int marker, size_t, size_t length) {
            if (marker == 0xC4) { // a table
                variable += qint64(2 + length);
            }
            return true;
        },
        [&](size_t at, size_t end) {
            variable += qint64(end - at);
            return true;
        });
    if (!whole) {
        return std::nullopt;
    }
    return qint64(encoder.Size()) - variable;
}

// The library's gather pass: the symbols of a scan counted per table.
struct SymbolCounts {
    std::array<std::array<long, 257>, kTables> freq{};
    static constexpr bool kPacks = false;
    void Symbol(int table, int symbol) { ++freq[size_t(table)][size_t(symbol)]; }
    void SymbolAndBits(int table, int symbol, unsigned, int) { Symbol(table, symbol); }
    void Bits(unsigned, int) {}
};

// How many of a word's four bytes are 0xFF. Few words have one: they are found by the zero bytes
// of the complement (a byte below 0x01 borrows into its high bit), and only they are counted.
int BytesOfOnes(std::uint32_t word) {
    const std::uint32_t x = ~word;
    if (((x - 0x01010101u) & ~x & 0x80808080u) == 0) {
        return 0;
    }
    int ones = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        ones += ((word >> shift) & 0xFF) == 0xFF;
    }
    return ones;
}

// The library's output pass: the scan's codes and bits packed into bytes, most significant bit
// first, a 0 after each 0xFF; counted, not kept.
struct PackedBytes {
    // Each symbol's code, and its length from bit 16.
    std::array<std::array<std::uint32_t, 256>, kTables> codes{};
    std::uint64_t held = 0; // the bits not yet counted (fewer than 32), at the bottom
    int heldCount = 0;
    qint64 bytes = 0;
    static constexpr bool kPacks = true;

    void Symbol(int table, int symbol) { SymbolAndBits(table, symbol, 0, 0); }
    // A symbol's code and up to 16 bits after it, at once.
    void SymbolAndBits(int table, int symbol, unsigned value, int count) {
        const std::uint32_t code = codes[size_t(table)][size_t(symbol)];
        Bits(code << count | (value & ((1u << count) - 1)), int(code >> 16) + count);
    }
    // Up to 32 bits; four whole bytes counted at a time.
    void Bits(std::uint32_t value, int count) {
        held = (held << count) | (value & ((1ull << count) - 1));
        heldCount += count;
        if (heldCount >= 32) {
            heldCount -= 32;
            bytes += 4 + BytesOfOnes(std::uint32_t(held >> heldCount));
            held &= (1ull << heldCount) - 1;
        }
    }
    // The last byte filled with ones.
    void Flush() {
        Bits(0x7F, 7);
        for (; heldCount >= 8; heldCount -= 8) {
            bytes += ((held >> (heldCount - 8)) & 0xFF) == 0xFF ? 2 : 1;
        }
        held = 0;
        heldCount = 0;
    }
};

// A piece of a scan's output pass kept as its bits, to be packed after the pieces before it.
struct BitRecorder {
    const PackedBytes* tables = nullptr; // the codes
    std::vector<std::uint64_t> words;    // whole, the first bits highest
    std::uint64_t last = 0;
    int lastCount = 0;
    static constexpr bool kPacks = true;

    void Symbol(int table, int symbol) { SymbolAndBits(table, symbol, 0, 0); }
    void SymbolAndBits(int table, int symbol, unsigned value, int count) {
        const std::uint32_t code = tables->codes[size_t(table)][size_t(symbol)];
        Bits(code << count | (value & ((1u << count) - 1)), int(code >> 16) + count);
    }
    // Up to 32 bits.
    void Bits(std::uint32_t value, int count) {
        const std::uint64_t bits = value & ((1ull << count) - 1);
        const int room = 64 - lastCount; // at least 1
        if (count < room) {
            last = (last << count) | bits;
            lastCount += count;
            return;
        }
        const int rest = count - room;
        words.push_back((last << room) | (bits >> rest));
        last = bits & ((1ull << rest) - 1);
        lastCount = rest;
    }
    void AppendTo(PackedBytes& packed) const {
        for (const std::uint64_t word : words) {
            for (int shift = 48; shift >= 0; shift -= 16) {
                packed.Bits(unsigned(word >> shift) & 0xFFFF, 16);
            }
        }
        for (int left = lastCount; left > 0;) {
            const int count = std::min(left, 16);
            left -= count;
            packed.Bits(unsigned(last >> left) & ((1u << count) - 1), count);
        }
    }
};

// One scan's coding, block after block, with the library's run and correction-bit rules, into
// its `out` (a SymbolCounts, a PackedBytes or a BitRecorder). A piece of a scan after its first
// (`deferring`) cannot know the run it continues: it keeps the blocks that only lengthen a run
// (with their correction bits) until its first block that ends one, and codes on from there;
// Continue() then codes those kept blocks after the pieces before it.
template <typename Out> class ScanCoder {
public:
    ScanCoder(const ScriptScan& scan, int acTable, bool deferring, Out start)
        : out(std::move(start)), ss_(scan.Ss), se_(scan.Se), al_(scan.Al), ac_(acTable),
          band_((scan.Se >= 63 ? ~0ull : (1ull << (scan.Se + 1)) - 1) & ~((1ull << scan.Ss) - 1)),
          deferring_(deferring) {}

    Out out;

    // Codes what `piece` (coded after this one's blocks) kept for the run it continues, and ends
    // that run where the piece first ended one; the piece's own output goes after this, and
    // then TakeRun(piece).
    template <typename Other> void Continue(const ScanCoder<Other>& piece) {
        for (const auto& [bits, count] : piece.kept_) {
            BlockEnd(bits, count);
        }
        if (!piece.deferring_) {
            EndEobRun();
        }
    }
    // The run `piece` left open at its end, unless it never ended one (this one's goes on).
    template <typename Other> void TakeRun(const ScanCoder<Other>& piece) {
        if (piece.deferring_) {
            return;
        }
        eobRun_ = piece.eobRun_;
        heldCount_ = piece.heldCount_;
        heldPieces_ = piece.heldPieces_;
        std::copy_n(piece.heldBits_.begin(), heldPieces_, heldBits_.begin());
        std::copy_n(piece.heldPieceCount_.begin(), heldPieces_, heldPieceCount_.begin());
    }

    // The DC that component `c`'s next block is coded against: `dc`'s.
    void DcFrom(int c, int dc) { lastDc_[size_t(c)] = dc >> al_; }
    void DcFirst(int table, int c, int dc) {
        const int value = dc >> al_; // arithmetic, as the library shifts
        int difference = value - lastDc_[size_t(c)];
        lastDc_[size_t(c)] = value;
        const unsigned magnitude = unsigned(difference < 0 ? -difference : difference);
        if (difference < 0) {
            --difference;
        }
        const int bits = BitLength(magnitude);
        out.SymbolAndBits(table, bits, unsigned(difference), bits);
    }
    void DcRefine(int dc) { out.Bits(unsigned(dc >> al_), 1); }

    // An AC scan's blocks, with their masks by level (BlockLevels): the coding visits only the
    // coefficients of the scan's band that are nonzero after the point transform.
    void AcFirst(const qint16* block, const std::uint64_t* levels) {
        int next = ss_; // the coefficient after the last one coded
        for (std::uint64_t nonzero = levels[al_] & band_; nonzero != 0; nonzero &= nonzero - 1) {
            const int k = std::countr_zero(nonzero);
            const int value = block[kNaturalOrder[size_t(k)]];
            const unsigned magnitude = unsigned(value < 0 ? -value : value) >> al_;
            int run = k - next;
            EndEobRun();
            for (; run > 15; run -= 16) {
                out.Symbol(ac_, 0xF0);
            }
            const int bits = BitLength(magnitude);
            out.SymbolAndBits(ac_, (run << 4) + bits, value < 0 ? ~magnitude : magnitude, bits);
            next = k + 1;
        }
        if (next <= se_) { // zeros to the end
            BlockEnd(0, 0);
        }
    }

    void AcRefine(const qint16* block, const std::uint64_t* levels) {
        std::uint64_t nonzero = levels[al_] & band_;
        const std::uint64_t ones = nonzero & ~levels[al_ + 1]; // nonzero from this scan on
        const int lastNew = ones ? 63 - std::countl_zero(ones) : 0;
        int run = 0;           // zeros since the last coefficient coded
        int last = ss_ - 1;    // the last nonzero coefficient visited
        std::uint64_t own = 0; // correction bits of this block not yet sent, the first highest
        int ownCount = 0;
        const auto sendOwn = [&] {
            SendBits(own, ownCount);
            own = 0;
            ownCount = 0;
        };
        for (; nonzero != 0; nonzero &= nonzero - 1) {
            const int k = std::countr_zero(nonzero);
            const int value = block[kNaturalOrder[size_t(k)]];
            run += k - last - 1;
            last = k;
            // Runs of 16 zeros, unless they can be folded into the end of block.
            while (run > 15 && k <= lastNew) {
                EndEobRun();
                out.Symbol(ac_, 0xF0);
                run -= 16;
                sendOwn();
            }
            if (!(ones >> k & 1)) { // already nonzero: one correction bit, and the run goes on
                own = own << 1 | ((unsigned(value < 0 ? -value : value) >> al_) & 1);
                ++ownCount;
                continue;
            }
            EndEobRun();
            out.SymbolAndBits(ac_, (run << 4) + 1, value < 0 ? 0 : 1, 1);
            sendOwn();
            run = 0;
        }
        run += se_ - last;
        if (run > 0 || ownCount > 0) {
            BlockEnd(own, ownCount);
        }
    }

    void Finish() { EndEobRun(); }

private:
    // Up to 63 bits, the first highest.
    void SendBits(std::uint64_t bits, int count) {
        if constexpr (Out::kPacks) {
            for (; count > 16; count -= 16) {
                out.Bits(unsigned(bits >> (count - 16)), 16);
            }
            if (count > 0) {
                out.Bits(unsigned(bits), count);
            }
        }
    }

    template <typename Other> friend class ScanCoder;

    // A block that ends in zeros (or in correction bits only): one more in the run, its bits
    // held back with it. The library ends the run before it or its bits could overflow.
    void BlockEnd(std::uint64_t own, int ownCount) {
        if (deferring_) {
            kept_.emplace_back(own, std::uint8_t(ownCount));
            return;
        }
        ++eobRun_;
        if (Out::kPacks && ownCount > 0) {
            heldBits_[size_t(heldPieces_)] = own;
            heldPieceCount_[size_t(heldPieces_++)] = std::uint8_t(ownCount);
        }
        heldCount_ += ownCount;
        if (eobRun_ == kLongestEobRun || heldCount_ > kMostHeldCorrectionBits) {
            EndEobRun();
        }
    }

    // The pending run of empty blocks, and the correction bits held back with it.
    void EndEobRun() {
        if (deferring_) { // the run this piece continues ends here, coded in Continue()
            deferring_ = false;
            return;
        }
        if (eobRun_ == 0) {
            return;
        }
        const int bits = BitLength(unsigned(eobRun_)) - 1;
        out.SymbolAndBits(ac_, bits << 4, unsigned(eobRun_), bits);
        eobRun_ = 0;
        for (int i = 0; i < heldPieces_; ++i) {
            SendBits(heldBits_[size_t(i)], heldPieceCount_[size_t(i)]);
        }
        heldPieces_ = 0;
        heldCount_ = 0;
    }

    int ss_, se_, al_, ac_;
    std::uint64_t band_;          // the zigzag positions of the scan
    std::array<int, 4> lastDc_{}; // after the point transform, as the library keeps them
    int eobRun_ = 0;
    // The correction bits held back with the run: a piece for each block that had some.
    static constexpr int kMostPieces = kMostHeldCorrectionBits + 64;
    int heldCount_ = 0, heldPieces_ = 0;
    std::array<std::uint64_t, kMostPieces> heldBits_;
    std::array<std::uint8_t, kMostPieces> heldPieceCount_;
    bool deferring_;
    std::vector<std::pair<std::uint64_t, std::uint8_t>> kept_; // blocks kept while deferring
};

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
            for (size_t b = 0; b < blocks && component.levels > 0; ++b) {
                BlockLevels(component.blocks.data() + b * 64, component.levels,
                            component.masks.data() + b * size_t(component.levels));
            }
        }
    }

    // The block rows of component `c` in the row read (fewer than its vSamp at the picture's
    // foot).
    int Rows(size_t c) const { return components_[c].rows; }
    const qint16* Block(size_t c, int v, int x) const {
        return components_[c].blocks.data() + Index(c, v, x) * 64;
    }
    const std::uint64_t* Levels(size_t c, int v, int x) const {
        return components_[c].masks.data() + Index(c, v, x) * size_t(components_[c].levels);
    }

private:
    struct Component {
        int levels = 0, rows = 0;
        std::vector<qint16> blocks;
        std::vector<std::uint64_t> masks;
    };
    size_t Index(size_t c, int v, int x) const {
        return size_t(v) * size_t(dct_.planes[c].blocksAcross) + size_t(x);
    }

    const PictureDct& dct_;
    const QualityTables& tables_;
    std::vector<Component> components_;
};

// Each block of MCU `mx` of a scan of several components in the row read, in the library's
// order, with its DC: blocks past a component's edge stand in with the DC of the block before
// them, as the library's do.
template <typename Visit>
void ForEachMcuBlock(const PictureDct& dct, const ScriptScan& scan, const QuantisedMcuRow& row,
                     int mx, const Visit& visit) {
    int previousDc = 0;
    for (const int c : scan.components) {
        const DctPlane& plane = dct.planes[size_t(c)];
        for (int v = 0; v < plane.vSamp; ++v) {
            for (int h = 0; h < plane.hSamp; ++h) {
                const int x = mx * plane.hSamp + h;
                if (v < row.Rows(size_t(c)) && x < plane.blocksAcross) {
                    previousDc = row.Block(size_t(c), v, x)[0];
                }
                visit(c, previousDc);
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
        for (int mx = 0; mx < McusAcross(dct); ++mx) {
            ForEachMcuBlock(dct, scan, row, mx, codeDc);
        }
        return;
    }
    const int c = scan.components[0];
    const DctPlane& plane = dct.planes[size_t(c)];
    for (int v = 0; v < row.Rows(size_t(c)); ++v) {
        for (int x = 0; x < plane.blocksAcross; ++x) {
            const qint16* block = row.Block(size_t(c), v, x);
            if (scan.Ss == 0) {
                codeDc(c, block[0]);
            } else if (scan.Ah == 0) {
                coder.AcFirst(block, row.Levels(size_t(c), v, x));
            } else {
                coder.AcRefine(block, row.Levels(size_t(c), v, x));
            }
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
            ForEachMcuBlock(dct, scan, row, McusAcross(dct) - 1,
                            [&](int c, int dc) { coders[i]->DcFrom(c, dc); });
            continue;
        }
        const int c = scan.components[0];
        const int rows = row.Rows(size_t(c));
        if (rows > 0) {
            coders[i]->DcFrom(
                c, row.Block(size_t(c), rows - 1, dct.planes[size_t(c)].blocksAcross - 1)[0]);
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
    for (const auto& coder : whole) {
        coder->Finish();
        outs.push_back(std::move(coder->out));
    }
    return outs;
}

// A table's codes as the library derives them from its counts of each length (with each
// length from bit 16).
void DeriveCodes(const JHUFF_TBL& table, std::array<std::uint32_t, 256>& codes) {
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
std::optional<qint64> MakeTables(const Script& script, const ScriptScan& scan, SymbolCounts& counts,
                                 PackedBytes& packed) {
    qint64 tableBytes = 0;
    LibjpegCompressor library;
    std::array<bool, kTables> made{};
    const bool ok = library.Run([&](jpeg_compress_struct& info) {
        for (const int c : scan.components) {
            const int table = scan.Ss == 0 ? script.dcTable[size_t(c)] : script.acTable[size_t(c)];
            if (table < 0 || table >= kTables || made[size_t(table)]) {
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

// The bytes of all scans: their tables' markers and their entropy-coded data. Every scan is
// coded in the same two passes over the blocks (the symbols counted, then the bits packed with
// the tables made from the counts), with `pool` in pieces of rows side by side.
std::optional<qint64> ScanBytes(const PictureDct& dct, const QualityTables& tables,
                                const Script& script, QThreadPool* pool,
                                const std::stop_token& stop) {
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
        [](SymbolCounts& whole, const SymbolCounts& piece) {
            for (size_t t = 0; t < whole.freq.size(); ++t) {
                for (size_t symbol = 0; symbol < whole.freq[t].size(); ++symbol) {
                    whole.freq[t][symbol] += piece.freq[t][symbol];
                }
            }
        });
    if (!counts) {
        return std::nullopt;
    }
    std::vector<PackedBytes> packers(all.size());
    qint64 total = 0;
    for (size_t i = 0, j = 0; i < all.size(); ++i) {
        if (j < counted.size() && counted[j] == all[i]) {
            const auto tableBytes = MakeTables(script, *all[i], (*counts)[j++], packers[i]);
            if (!tableBytes) {
                return std::nullopt;
            }
            total += *tableBytes;
        }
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
    for (PackedBytes& scan : *packed) {
        scan.Flush();
        total += scan.bytes;
    }
    return total;
}

} // namespace

std::optional<qint64> ProgressiveFileBytes(const PictureDct& dct, int quality,
                                           const JpegSettings& settings,
                                           const JpegMetadata& metadata, std::stop_token stop,
                                           QThreadPool* pool) {
    if (!settings.progressive || settings.subsampling != dct.subsampling || !metadata.Fits() ||
        dct.size.isEmpty() || dct.size.width() > kJpegMaxDimension ||
        dct.size.height() > kJpegMaxDimension || stop.stop_requested()) {
        return std::nullopt;
    }
    const std::optional<Script> script = ScriptFor(dct.size, quality, settings);
    const std::optional<qint64> fixed = FixedBytes(quality, settings, metadata);
    if (!script || !fixed) {
        return std::nullopt;
    }
    const std::optional<qint64> scans =
        ScanBytes(dct, QualityTablesFor(quality), *script, pool, stop);
    if (!scans || stop.stop_requested()) {
        return std::nullopt;
    }
    return *fixed + *scans;
}
