#pragma once

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

// How libjpeg's progressive Huffman coder codes one scan, block after block, with its rules for
// runs of empty blocks and held correction bits, and where the symbols and bits go: counted
// (the library's gather pass), packed into bytes as the library packs them, or kept as bits
// for later. Used by ProgressiveSize, which takes the blocks through the scans.

// Where each coefficient of the zigzag order lies in a block's natural order.
constexpr std::array<int, 64> kNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The levels of `count` blocks (64 coefficients each, natural order) as zigzag masks, `levels`
// a block in turn: bit k of level l is set where coefficient k has a magnitude of at least 2^l,
// for each level below `levels` (at most kMostLevels). In AVX2 code where the CPU has it.
constexpr int kMostLevels = 16;
void BlockLevels(const qint16* blocks, size_t count, int levels, std::uint64_t* masks);
// The same in code for any CPU, which the AVX2 code must match.
void BlockLevelsPortable(const qint16* blocks, size_t count, int levels, std::uint64_t* masks);

// The library ends a run of empty blocks at this length, and before its buffer of correction
// bits could overflow in the next block (it holds 1000).
constexpr int kLongestEobRun = 0x7FFF;
constexpr int kMostHeldCorrectionBits = 1000 - 64 + 1;

constexpr int kHuffmanTables = 4;

inline int BitLength(unsigned value) {
    return value == 0 ? 0 : std::bit_width(value);
}

// One scan of the library's script: its components, its band of coefficients (Ss..Se, zigzag
// order) and its point transform (Ah, Al).
struct ScriptScan {
    std::vector<int> components;
    int Ss = 0, Se = 0, Ah = 0, Al = 0;
};

// The library's gather pass: the symbols of a scan counted per table, and the bits that go out
// beside their codes (magnitudes, signs, run lengths and correction bits).
struct SymbolCounts {
    std::array<std::array<long, 257>, kHuffmanTables> freq{};
    qint64 bits = 0;
    static constexpr bool kPacks = false;
    void Symbol(int table, int symbol) { ++freq[size_t(table)][size_t(symbol)]; }
    void SymbolAndBits(int table, int symbol, unsigned, int count) {
        Symbol(table, symbol);
        bits += count;
    }
    void Bits(unsigned, int count) { bits += count; }
    // The counts of a later piece of the scan added.
    void Add(const SymbolCounts& piece) {
        for (size_t t = 0; t < freq.size(); ++t) {
            for (size_t symbol = 0; symbol < freq[t].size(); ++symbol) {
                freq[t][symbol] += piece.freq[t][symbol];
            }
        }
        bits += piece.bits;
    }
};

// How many of a word's four bytes are 0xFF. Few words have one: they are found by the zero bytes
// of the complement (a byte below 0x01 borrows into its high bit), and only they are counted.
inline int BytesOfOnes(std::uint32_t word) {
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

// Each table's code of each symbol, with its length from bit 16.
using SymbolCodes = std::array<std::array<std::uint32_t, 256>, kHuffmanTables>;

// A symbol's code and up to 16 bits after it, as one run of bits into `out`.
template <typename Out>
void PutSymbolAndBits(Out& out, const SymbolCodes& codes, int table, int symbol, unsigned value,
                      int count) {
    const std::uint32_t code = codes[size_t(table)][size_t(symbol)];
    out.Bits(code << count | (value & ((1u << count) - 1)), int(code >> 16) + count);
}

// The library's output pass: the scan's codes and bits packed into bytes, most significant bit
// first, a 0 after each 0xFF; counted, not kept.
struct PackedBytes {
    SymbolCodes codes{};
    std::uint64_t held = 0; // the bits not yet counted (fewer than 32), at the bottom
    int heldCount = 0;
    qint64 bytes = 0;
    static constexpr bool kPacks = true;

    void Symbol(int table, int symbol) { SymbolAndBits(table, symbol, 0, 0); }
    void SymbolAndBits(int table, int symbol, unsigned value, int count) {
        PutSymbolAndBits(*this, codes, table, symbol, value, count);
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
        PutSymbolAndBits(*this, tables->codes, table, symbol, value, count);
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

    // The zeros between two newly nonzero coefficients make one run however the older ones fall
    // among them (those do not end a run), so the coding steps from new one to new one. Its runs
    // of 16 zeros all go out before the next new one; only where the correction bits of the
    // older ones fall among those runs needs them visited one by one, and only when packing.
    void AcRefine(const qint16* block, const std::uint64_t* levels) {
        const std::uint64_t nonzero = levels[al_] & band_;
        std::uint64_t ones = nonzero & ~levels[al_ + 1]; // nonzero from this scan on
        std::uint64_t old = nonzero & ~ones;             // the older ones not yet passed
        int last = ss_ - 1;                              // the last new coefficient
        HeldBits held; // correction bits of this block not yet sent, the first highest
        for (; ones != 0; ones &= ones - 1) {
            const int k = std::countr_zero(ones);
            const std::uint64_t olds = old & ((1ull << k) - 1);
            old ^= olds;
            held.Add(block, olds, al_);
            int run = k - last - 1 - held.count;
            if (Out::kPacks && run > 15) {
                held = {};
                run = SendZeroRuns(block, olds, last, k, held);
            }
            for (; run > 15; run -= 16) {
                EndEobRun();
                out.Symbol(ac_, 0xF0);
            }
            EndEobRun();
            out.SymbolAndBits(ac_, (run << 4) + 1, block[kNaturalOrder[size_t(k)]] < 0 ? 0 : 1, 1);
            SendBits(held.bits, held.count);
            held = {};
            last = k;
        }
        if (last < se_) { // zeros or correction bits to the end
            held.Add(block, old, al_);
            BlockEnd(held.bits, held.count);
        }
    }

    void Finish() { EndEobRun(); }

private:
    // Up to 63 bits, the first highest (only their number, when counting).
    void SendBits(std::uint64_t bits, int count) {
        if constexpr (Out::kPacks) {
            for (; count > 16; count -= 16) {
                out.Bits(unsigned(bits >> (count - 16)), 16);
            }
            if (count > 0) {
                out.Bits(unsigned(bits), count);
            }
        } else {
            out.Bits(0, count);
        }
    }

    template <typename Other> friend class ScanCoder;

    // Correction bits: bit Al of each older coefficient's magnitude, in order. Only counted,
    // unless packed (few at a time: a loop over them costs less than counting the set bits).
    struct HeldBits {
        std::uint64_t bits = 0;
        int count = 0;
        void Add(const qint16* block, std::uint64_t coefficients, int al) {
            for (; coefficients != 0; coefficients &= coefficients - 1) {
                if constexpr (Out::kPacks) {
                    Add(block[kNaturalOrder[size_t(std::countr_zero(coefficients))]], al);
                } else {
                    ++count;
                }
            }
        }
        void Add(int value, int al) {
            bits = bits << 1 | ((unsigned(value < 0 ? -value : value) >> al) & 1);
            ++count;
        }
    };

    // A gap of 16 zeros or more before new coefficient `k`, with older coefficients `olds`
    // among them: each run of 16 goes out at the first nonzero coefficient after it, followed
    // by the correction bits held so far. Returns the zeros left for k's own symbol.
    int SendZeroRuns(const qint16* block, std::uint64_t olds, int last, int k, HeldBits& held) {
        int zeros = 0;
        const auto sendRuns = [&] {
            for (; zeros > 15; zeros -= 16) {
                EndEobRun();
                out.Symbol(ac_, 0xF0);
                SendBits(held.bits, held.count);
                held = {};
            }
        };
        for (; olds != 0; olds &= olds - 1) {
            const int j = std::countr_zero(olds);
            zeros += j - last - 1;
            last = j;
            sendRuns();
            held.Add(block[kNaturalOrder[size_t(j)]], al_);
        }
        zeros += k - last - 1;
        sendRuns();
        return zeros;
    }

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
        if (eobRun_ == 0) { // none, or the run a deferring piece continues: coded in Continue()
            deferring_ = false;
            return;
        }
        const int bits = BitLength(unsigned(eobRun_)) - 1;
        out.SymbolAndBits(ac_, bits << 4, unsigned(eobRun_), bits);
        eobRun_ = 0;
        if constexpr (!Out::kPacks) { // counted, not held piece by piece
            out.Bits(0, heldCount_);
        }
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
