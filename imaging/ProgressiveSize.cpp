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

// A block's magnitudes after the point transform, with flags for those that are nonzero and
// those that are 1: plain lanes, in AVX2 code where the CPU has it.
KERNEL_CLONES void BlockMagnitudes(const qint16* block, int shift, std::uint16_t* magnitudes,
                                   std::uint8_t* nonzero, std::uint8_t* one) {
    for (int n = 0; n < 64; ++n) {
        const int value = block[n];
        const auto magnitude = std::uint16_t((value < 0 ? -value : value) >> shift);
        magnitudes[n] = magnitude;
        nonzero[n] = magnitude != 0;
        one[n] = magnitude == 1;
    }
}

// Flags of 0 or 1, one a coefficient in natural order, as bits at the zigzag positions.
std::uint64_t ZigzagMask(const std::array<std::uint8_t, 64>& flags) {
    std::uint64_t mask = 0;
    for (size_t byte = 0; byte < 8; ++byte) {
        std::uint64_t eight;
        std::memcpy(&eight, flags.data() + 8 * byte, 8);
        // Each flag's bit gathered into the top byte, the first flag lowest.
        const auto bits = size_t((eight * 0x0102040810204080ull) >> 56);
        mask |= kZigzagOfNaturalByte[byte][bits];
    }
    return mask;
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
    void Bits(unsigned, int) {}
};

// The library's output pass: the scan's codes and bits packed into bytes, most significant bit
// first, a 0 after each 0xFF; counted, not kept.
struct PackedBytes {
    std::array<std::array<std::uint16_t, 256>, kTables> codes{};
    std::array<std::array<std::uint8_t, 256>, kTables> lengths{};
    std::uint32_t held = 0; // the bits not yet in a byte, at the bottom
    int heldCount = 0;
    qint64 bytes = 0;
    static constexpr bool kPacks = true;

    void Symbol(int table, int symbol) {
        Bits(codes[size_t(table)][size_t(symbol)], lengths[size_t(table)][size_t(symbol)]);
    }
    void Bits(unsigned value, int count) {
        held = (held << count) | (value & ((1u << count) - 1));
        heldCount += count;
        while (heldCount >= 8) {
            heldCount -= 8;
            bytes += ((held >> heldCount) & 0xFF) == 0xFF ? 2 : 1;
        }
        held &= (1u << heldCount) - 1;
    }
    // The last byte filled with ones.
    void Flush() {
        Bits(0x7F, 7);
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

    void Symbol(int table, int symbol) {
        Bits(tables->codes[size_t(table)][size_t(symbol)],
             tables->lengths[size_t(table)][size_t(symbol)]);
    }
    void Bits(unsigned value, int count) {
        const std::uint64_t bits = value & ((1u << count) - 1);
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
// `Out` (a SymbolCounts, a PackedBytes or a BitRecorder). A piece of a scan after its first
// (`deferring`) cannot know the run it continues: it keeps the blocks that only lengthen a run
// (with their correction bits) until its first block that ends one, and codes on from there;
// Continue() then codes those kept blocks after the pieces before it.
template <typename Out> class ScanCoder {
public:
    ScanCoder(Out& out, const ScriptScan& scan, int acTable, bool deferring = false)
        : out_(out), ss_(scan.Ss), se_(scan.Se), al_(scan.Al), ac_(acTable),
          band_((scan.Se >= 63 ? ~0ull : (1ull << (scan.Se + 1)) - 1) & ~((1ull << scan.Ss) - 1)),
          deferring_(deferring) {}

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

    void DcFirst(int table, int& last, int dc) {
        const int value = dc >> al_; // arithmetic, as the library shifts
        int difference = value - last;
        last = value;
        const unsigned magnitude = unsigned(difference < 0 ? -difference : difference);
        if (difference < 0) {
            --difference;
        }
        const int bits = BitLength(magnitude);
        out_.Symbol(table, bits);
        if (bits > 0) {
            out_.Bits(unsigned(difference), bits);
        }
    }
    void DcRefine(int dc) { out_.Bits(unsigned(dc >> al_), 1); }

    // The coefficients' magnitudes after the point transform (in natural order), and which of
    // them in the scan's band are nonzero (bit k for zigzag position k; with `ones`, which are
    // 1): the coding then visits only those.
    std::uint64_t Magnitudes(const qint16* block, std::array<std::uint16_t, 64>& magnitudes,
                             std::uint64_t* ones = nullptr) const {
        alignas(32) std::array<std::uint8_t, 64> nonzero, one;
        BlockMagnitudes(block, al_, magnitudes.data(), nonzero.data(), one.data());
        if (ones) {
            *ones = ZigzagMask(one) & band_;
        }
        return ZigzagMask(nonzero) & band_;
    }

    void AcFirst(const qint16* block) {
        std::array<std::uint16_t, 64> magnitudes;
        int next = ss_; // the coefficient after the last one coded
        for (std::uint64_t nonzero = Magnitudes(block, magnitudes); nonzero != 0;
             nonzero &= nonzero - 1) {
            const int k = std::countr_zero(nonzero);
            const unsigned magnitude = magnitudes[size_t(kNaturalOrder[size_t(k)])];
            int run = k - next;
            EndEobRun();
            for (; run > 15; run -= 16) {
                out_.Symbol(ac_, 0xF0);
            }
            const int bits = BitLength(magnitude);
            out_.Symbol(ac_, (run << 4) + bits);
            out_.Bits(block[kNaturalOrder[size_t(k)]] < 0 ? ~magnitude : magnitude, bits);
            next = k + 1;
        }
        if (next <= se_) { // zeros to the end
            BlockEnd(0, 0);
        }
    }

    void AcRefine(const qint16* block) {
        std::array<std::uint16_t, 64> magnitudes;
        std::uint64_t ones = 0; // coefficients that become nonzero in this scan
        std::uint64_t nonzero = Magnitudes(block, magnitudes, &ones);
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
            const unsigned magnitude = magnitudes[size_t(kNaturalOrder[size_t(k)])];
            run += k - last - 1;
            last = k;
            // Runs of 16 zeros, unless they can be folded into the end of block.
            while (run > 15 && k <= lastNew) {
                EndEobRun();
                out_.Symbol(ac_, 0xF0);
                run -= 16;
                sendOwn();
            }
            if (magnitude > 1) { // already nonzero: one correction bit, and the run goes on
                own = own << 1 | (magnitude & 1);
                ++ownCount;
                continue;
            }
            EndEobRun();
            out_.Symbol(ac_, (run << 4) + 1);
            out_.Bits(block[kNaturalOrder[size_t(k)]] < 0 ? 0 : 1, 1);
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
                out_.Bits(unsigned(bits >> (count - 16)), 16);
            }
            if (count > 0) {
                out_.Bits(unsigned(bits), count);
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
        out_.Symbol(ac_, bits << 4);
        if (bits > 0) {
            out_.Bits(unsigned(eobRun_), bits);
        }
        eobRun_ = 0;
        for (int i = 0; i < heldPieces_; ++i) {
            SendBits(heldBits_[size_t(i)], heldPieceCount_[size_t(i)]);
        }
        heldPieces_ = 0;
        heldCount_ = 0;
    }

    Out& out_;
    int ss_, se_, al_, ac_;
    std::uint64_t band_; // the zigzag positions of the scan
    int eobRun_ = 0;
    // The correction bits held back with the run: a piece for each block that had some.
    static constexpr int kMostPieces = kMostHeldCorrectionBits + 64;
    int heldCount_ = 0, heldPieces_ = 0;
    std::array<std::uint64_t, kMostPieces> heldBits_;
    std::array<std::uint8_t, kMostPieces> heldPieceCount_;
    bool deferring_;
    std::vector<std::pair<std::uint64_t, std::uint8_t>> kept_; // blocks kept while deferring
};

// The rows a scan is coded in: its component's block rows, or MCU rows when it interleaves
// several components.
int ScanRows(const PictureDct& dct, const ScriptScan& scan) {
    return scan.components.size() == 1 ? dct.planes[size_t(scan.components[0])].blocksDown
                                       : dct.McuRows();
}

// Rows [firstRow, endRow) of a scan over the quantised blocks, in the library's order: a single
// component's blocks row by row, or whole MCUs of several (blocks past a component's edge stand
// in with the DC of the block before them, as the library's do), quantised by `tables` as they
// are read.
template <typename Out>
bool CodeScanRows(const PictureDct& dct, const QualityTables& tables, const Script& script,
                  const ScriptScan& scan, ScanCoder<Out>& coder, int firstRow, int endRow,
                  const std::stop_token& stop) {
    const bool dc = scan.Ss == 0;
    std::array<int, 4> lastDc{}; // after the point transform, as the library keeps them
    std::vector<std::vector<qint16>> rows(scan.components.size());
    // Row y of the scan's component i, quantised into `out`.
    const auto quantisedRow = [&](size_t i, int y, qint16* out) -> const qint16* {
        const int c = scan.components[i];
        const DctPlane& plane = dct.planes[size_t(c)];
        tables.ForPlane(size_t(c)).Quantise(plane.Block(0, y), out, size_t(plane.blocksAcross));
        return out;
    };
    const auto codeBlock = [&](size_t i, const qint16* block, int dcValue) {
        const int c = scan.components[i];
        if (!dc) {
            scan.Ah == 0 ? coder.AcFirst(block) : coder.AcRefine(block);
        } else if (scan.Ah == 0) {
            coder.DcFirst(script.dcTable[size_t(c)], lastDc[size_t(c)], dcValue);
        } else {
            coder.DcRefine(dcValue);
        }
    };
    if (scan.components.size() == 1) {
        const int c = scan.components[0];
        const DctPlane& plane = dct.planes[size_t(c)];
        rows[0].resize(size_t(plane.blocksAcross) * 64);
        if (dc && firstRow > 0) { // the DC the first block's difference is taken from
            const qint16* above = quantisedRow(0, firstRow - 1, rows[0].data());
            lastDc[size_t(c)] = above[size_t(plane.blocksAcross - 1) * 64] >> scan.Al;
        }
        for (int y = firstRow; y < endRow; ++y) {
            if (stop.stop_requested()) {
                return false;
            }
            const qint16* row = quantisedRow(0, y, rows[0].data());
            for (int x = 0; x < plane.blocksAcross; ++x) {
                codeBlock(0, row + size_t(x) * 64, row[size_t(x) * 64]);
            }
        }
        return true;
    }
    const int mcusAcross = (dct.size.width() + 8 * dct.maxHSamp - 1) / (8 * dct.maxHSamp);
    std::vector<std::vector<const qint16*>> mcuRows(scan.components.size());
    const auto readMcuRow = [&](int my) {
        for (size_t i = 0; i < scan.components.size(); ++i) {
            const DctPlane& plane = dct.planes[size_t(scan.components[i])];
            mcuRows[i].assign(size_t(plane.vSamp), nullptr);
            // Each component's block rows of this MCU row, quantised into one buffer.
            rows[i].resize(size_t(plane.blocksAcross) * 64 * size_t(plane.vSamp));
            for (int v = 0; v < plane.vSamp; ++v) {
                const int y = my * plane.vSamp + v;
                if (y < plane.blocksDown) {
                    mcuRows[i][size_t(v)] = quantisedRow(
                        i, y, rows[i].data() + size_t(v) * size_t(plane.blocksAcross) * 64);
                }
            }
        }
    };
    // Each block of MCU mx of the row read, in order, with its DC.
    const auto forEachBlock = [&](int mx, const auto& visit) {
        int previousDc = 0;
        for (size_t i = 0; i < scan.components.size(); ++i) {
            const DctPlane& plane = dct.planes[size_t(scan.components[i])];
            for (int v = 0; v < plane.vSamp; ++v) {
                for (int h = 0; h < plane.hSamp; ++h) {
                    const int x = mx * plane.hSamp + h;
                    const qint16* row = mcuRows[i][size_t(v)];
                    if (row && x < plane.blocksAcross) {
                        previousDc = row[size_t(x) * 64];
                    }
                    visit(i, previousDc);
                }
            }
        }
    };
    if (dc && firstRow > 0) { // the DCs of the MCU before the first
        readMcuRow(firstRow - 1);
        forEachBlock(mcusAcross - 1, [&](size_t i, int dcValue) {
            lastDc[size_t(scan.components[i])] = dcValue >> scan.Al;
        });
    }
    for (int my = firstRow; my < endRow; ++my) {
        if (stop.stop_requested()) {
            return false;
        }
        readMcuRow(my);
        for (int mx = 0; mx < mcusAcross; ++mx) {
            forEachBlock(mx, [&](size_t i, int dcValue) { codeBlock(i, nullptr, dcValue); });
        }
    }
    return true;
}

// A table's codes as the library derives them from its counts of each length.
void DeriveCodes(const JHUFF_TBL& table, std::array<std::uint16_t, 256>& codes,
                 std::array<std::uint8_t, 256>& lengths) {
    unsigned code = 0;
    int next = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < table.bits[length]; ++i) {
            const int symbol = table.huffval[next++];
            codes[size_t(symbol)] = std::uint16_t(code++);
            lengths[size_t(symbol)] = std::uint8_t(length);
        }
        code <<= 1;
    }
}

// A scan coded in pieces of rows side by side, each piece's output into `outs[piece]`, then
// taken up in order by `whole` (whose own output gets what the pieces could not code alone):
// the pieces' outputs are to follow each other in `whole`'s, by `append`.
template <typename Whole, typename Piece>
bool CodeScanInPieces(const PictureDct& dct, const QualityTables& tables, const Script& script,
                      const ScriptScan& scan, Whole& whole, std::vector<Piece>& outs,
                      QThreadPool* pool, const std::stop_token& stop,
                      const std::function<void(Piece&)>& append) {
    const int ac = script.acTable[size_t(scan.components[0])];
    const int pieces = int(outs.size());
    const int rows = ScanRows(dct, scan);
    std::vector<std::unique_ptr<ScanCoder<Piece>>> coders(outs.size());
    std::atomic<bool> failed{false};
    const auto code = [&](int piece) {
        const int first = rows * piece / pieces, end = rows * (piece + 1) / pieces;
        coders[size_t(piece)] = std::make_unique<ScanCoder<Piece>>(outs[size_t(piece)], scan, ac,
                                                                   piece > 0 && scan.Ss > 0);
        if (!CodeScanRows(dct, tables, script, scan, *coders[size_t(piece)], first, end, stop)) {
            failed = true;
        }
    };
    if (pool && pieces > 1) {
        ParallelFor(pieces, code, *pool);
    } else {
        for (int piece = 0; piece < pieces; ++piece) {
            code(piece);
        }
    }
    if (failed) {
        return false;
    }
    ScanCoder<Whole> coder(whole, scan, ac);
    for (int piece = 0; piece < pieces; ++piece) {
        coder.Continue(*coders[size_t(piece)]);
        append(outs[size_t(piece)]);
        coder.TakeRun(*coders[size_t(piece)]);
    }
    coder.Finish();
    return true;
}

// A scan's bytes: its tables' markers and its entropy-coded data. With `pool`, long scans are
// coded in pieces side by side.
std::optional<qint64> ScanBytes(const PictureDct& dct, const QualityTables& tables,
                                const Script& script, const ScriptScan& scan, QThreadPool* pool,
                                const std::stop_token& stop) {
    constexpr int kRowsPerPiece = 16;
    const int pieces =
        pool ? std::clamp(ScanRows(dct, scan) / kRowsPerPiece, 1, 2 * pool->maxThreadCount() + 2)
             : 1;
    PackedBytes packed;
    qint64 tableBytes = 0;
    const bool refiningDc = scan.Ss == 0 && scan.Ah != 0; // its bits go out as they are
    if (!refiningDc) {
        SymbolCounts counts;
        std::vector<SymbolCounts> pieceCounts(static_cast<size_t>(pieces));
        if (!CodeScanInPieces<SymbolCounts, SymbolCounts>(
                dct, tables, script, scan, counts, pieceCounts, pool, stop,
                [&](SymbolCounts& piece) {
                    for (size_t t = 0; t < counts.freq.size(); ++t) {
                        for (size_t symbol = 0; symbol < counts.freq[t].size(); ++symbol) {
                            counts.freq[t][symbol] += piece.freq[t][symbol];
                        }
                    }
                })) {
            return std::nullopt;
        }
        LibjpegCompressor library;
        std::array<bool, kTables> made{};
        const bool ok = library.Run([&](jpeg_compress_struct& info) {
            for (const int c : scan.components) {
                const int table =
                    scan.Ss == 0 ? script.dcTable[size_t(c)] : script.acTable[size_t(c)];
                if (table < 0 || table >= kTables || made[size_t(table)]) {
                    continue;
                }
                made[size_t(table)] = true;
                JHUFF_TBL huffman{};
                jpeg_gen_optimal_table(&info, &huffman, counts.freq[size_t(table)].data());
                DeriveCodes(huffman, packed.codes[size_t(table)], packed.lengths[size_t(table)]);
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
    }
    BitRecorder recorder;
    recorder.tables = &packed;
    std::vector<BitRecorder> pieceBits(static_cast<size_t>(pieces), recorder);
    if (!CodeScanInPieces<PackedBytes, BitRecorder>(
            dct, tables, script, scan, packed, pieceBits, pool, stop,
            [&](BitRecorder& piece) { piece.AppendTo(packed); })) {
        return std::nullopt;
    }
    packed.Flush();
    return tableBytes + packed.bytes;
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
    const QualityTables tables = QualityTablesFor(quality);
    const int scans = int(script->scans.size());
    std::vector<std::optional<qint64>> bytes(static_cast<size_t>(scans));
    const auto code = [&](int scan) {
        bytes[size_t(scan)] =
            ScanBytes(dct, tables, *script, script->scans[size_t(scan)], pool, stop);
    };
    if (pool) {
        ParallelFor(scans, code, *pool);
    } else {
        for (int scan = 0; scan < scans; ++scan) {
            code(scan);
        }
    }
    qint64 total = *fixed;
    for (const auto& scan : bytes) {
        if (!scan || stop.stop_requested()) {
            return std::nullopt;
        }
        total += *scan;
    }
    return total;
}
