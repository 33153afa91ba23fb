/*
 * Sizes a baseline JPEG scan by running the entropy coder's steps against a counter instead of an
 * output buffer. QualityTablesFor has libjpeg scale the quantisation tables and stores them with
 * reciprocals; BaselineScanBytes then walks the DCT blocks in scan order, and CodeBlock quantises
 * each one and feeds its codes and extra bits to a single ByteCounter. The DC predictions and the
 * counter's pending bits carry over from block to block, so a change in the order of the blocks
 * changes the result.
 */
#include "BaselineCoding.h"

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

namespace {

// The order coefficients are coded in.
constexpr std::array<int, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Prepares division by multiplication: for a table value of 16 the step is 128, half is 64 and the
// reciprocal 2^25, so a coefficient of 200 gives (200 + 64) * 2^25 >> 32 = 2. A value of 0 would
// divide by zero, but libjpeg's quality scaling keeps entries at 1 or more.
QuantTable MakeQuantTable(const JQUANT_TBL& table) {
    QuantTable out;
    for (int i = 0; i < 64; ++i) {
        const int step = 8 * table.quantval[i];
        out.value[i] = table.quantval[i];
        out.half[i] = step / 2;
        // Rounded up, or exact multiples would fall one short: with a step of 24, a sum of 24
        // times the truncated reciprocal stays just below 2^32 and would give 0 instead of 1.
        out.reciprocal[i] = ((quint64(1) << 32) + quint64(step) - 1) / quint64(step);
    }
    return out;
}

// The code of each symbol of a Huffman table, packed as length << 16 | code.
struct HuffmanCodes {
    // A symbol the table lacks stays 0, which is a length of 0.
    std::array<quint32, 256> code{};
};
// Assigns canonical codes: consecutive within a length, with a 0 bit appended on moving to the
// next length. One code of 2 bits and five of 3 bits give 00, then 010 to 110.
HuffmanCodes MakeCodes(const JHUFF_TBL& table) {
    HuffmanCodes out;
    quint32 code = 0;
    int next = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < table.bits[length]; ++i) {
            out.code[table.huffval[next++]] = quint32(length) << 16 | code++;
        }
        code <<= 1;
    }
    return out;
}

// The standard tables, as libjpeg's defaults install them.
struct StandardTables {
    HuffmanCodes dc[2], ac[2];
};
// Built on the first call and shared from then on; C++ makes that initialisation thread-safe.
// Index 0 is for luma, 1 for chroma.
const StandardTables& Standard() {
    static const StandardTables tables = [] {
        jpeg_compress_struct info{};
        jpeg_error_mgr errors{};
        info.err = jpeg_std_error(&errors);
        jpeg_create_compress(&info);
        info.in_color_space = JCS_RGB;
        info.input_components = 3;
        jpeg_set_defaults(&info);
        StandardTables out;
        for (int t = 0; t < 2; ++t) {
            out.dc[t] = MakeCodes(*info.dc_huff_tbl_ptrs[t]);
            out.ac[t] = MakeCodes(*info.ac_huff_tbl_ptrs[t]);
        }
        // This frees the library's tables, so the codes have to be copied out before it.
        jpeg_destroy_compress(&info);
        return out;
    }();
    return tables;
}

// Counts the bytes the encoder's bit writer puts out: every 0xFF is followed by a stuffed 0.
struct ByteCounter {
    // Only the low `bits` bits are still pending; those above were counted already and drift out
    // at the top.
    quint64 buffer = 0;
    int bits = 0;
    qint64 bytes = 0;

    // Fewer than 8 bits are pending between calls. The mask drops the high bits of a negative
    // value, so callers can pass one converted to unsigned.
    void Put(quint32 value, int length) {
        buffer = (buffer << length) | (value & ((quint32(1) << length) - 1));
        bits += length;
        while (bits >= 8) {
            bits -= 8;
            bytes += ((buffer >> bits) & 0xFF) == 0xFF ? 2 : 1;
        }
    }
    void Put(quint32 packedCode) { Put(packedCode & 0xFFFF, int(packedCode >> 16)); }
    // The last byte is padded with ones.
    qint64 Finish() {
        if (bits > 0) {
            // With 101 pending this gives 10111111, one byte; with 111 pending it gives 0xFF,
            // which needs a stuffed 0 as well.
            const quint64 last = ((buffer << (8 - bits)) | (0xFFu >> bits)) & 0xFF;
            bytes += last == 0xFF ? 2 : 1;
            bits = 0;
        }
        return bytes;
    }
};

// The size category of a coefficient, such as 3 for 5. Zero is handled apart because __builtin_clz
// is undefined for it.
inline int BitLength(int magnitude) {
    return magnitude == 0 ? 0 : 32 - __builtin_clz(unsigned(magnitude));
}

// Codes one block; returns its quantised DC for the next block's prediction.
int CodeBlock(const qint16* block, const QuantTable& table, int previousDc, const HuffmanCodes& dc,
              const HuffmanCodes& ac, ByteCounter& out) {
    int quantised[64];
    for (int i = 0; i < 64; ++i) {
        quantised[i] = table.Quantise(i, block[i]);
    }
    const int difference = quantised[0] - previousDc;
    const int dcLength = BitLength(std::abs(difference));
    out.Put(dc.code[dcLength]);
    if (dcLength > 0) {
        // A negative value is sent as the low bits of value - 1: for -5 these are the three low
        // bits of -6, 010, the complement of 5's 101.
        out.Put(quint32(difference < 0 ? difference - 1 : difference), dcLength);
    }
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int value = quantised[kZigzag[k]];
        if (value == 0) {
            ++run;
            continue;
        }
        // Runs over 15 zeros are split up only once a nonzero value follows, since trailing zeros
        // are covered by the end-of-block code. A run of 35 before a 5 puts out 0xF0 twice, then
        // the symbol 0x33: run 3, length 3.
        for (; run > 15; run -= 16) {
            out.Put(ac.code[0xF0]);
        }
        const int length = BitLength(std::abs(value));
        out.Put(ac.code[(run << 4) + length]);
        out.Put(quint32(value < 0 ? value - 1 : value), length);
        run = 0;
    }
    // A block whose last coefficient is nonzero gets no end-of-block code.
    if (run > 0) {
        out.Put(ac.code[0x00]);
    }
    return quantised[0];
}

// A block the encoder adds to fill the last MCU of a row or column: no AC, and the DC of the
// block coded before it.
int CodeDummyBlock(int previousDc, const HuffmanCodes& dc, const HuffmanCodes& ac,
                   ByteCounter& out) {
    // Repeating the DC makes the difference 0, which is length 0 with no extra bits.
    out.Put(dc.code[0]);
    out.Put(ac.code[0x00]);
    return previousDc;
}

} // namespace

QualityTables QualityTablesFor(int quality) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    info.in_color_space = JCS_RGB;
    info.input_components = 3;
    jpeg_set_defaults(&info);
    // TRUE limits the table values to 255, so the steps reach at most 2040, within the 2^11 that
    // Quantise relies on. It must follow jpeg_set_defaults, which sets a quality of its own.
    jpeg_set_quality(&info, quality, TRUE);
    QualityTables tables;
    tables.quality = quality;
    tables.luma = MakeQuantTable(*info.quant_tbl_ptrs[0]);
    tables.chroma = MakeQuantTable(*info.quant_tbl_ptrs[1]);
    jpeg_destroy_compress(&info);
    return tables;
}

std::optional<qint64> BaselineScanBytes(const PictureDct& dct, const QualityTables& tables,
                                        const std::function<bool()>& cancelled) {
    const StandardTables& codes = Standard();
    ByteCounter out;
    int previousDc[3] = {0, 0, 0};
    if (dct.planes.size() == 1) { // one plane: a block per MCU, no filling
        const DctPlane& plane = dct.planes[0];
        for (int y = 0; y < plane.blocksDown; ++y) {
            if (cancelled && cancelled()) {
                return std::nullopt;
            }
            for (int x = 0; x < plane.blocksAcross; ++x) {
                previousDc[0] = CodeBlock(plane.Block(x, y), tables.luma, previousDc[0],
                                          codes.dc[0], codes.ac[0], out);
            }
        }
        return out.Finish();
    }
    // With several planes, each MCU holds vSamp rows of hSamp blocks from each plane in turn.
    for (int row = 0; row < dct.McuRows(); ++row) {
        if (cancelled && cancelled()) {
            return std::nullopt;
        }
        for (int column = 0; column < dct.McusAcross(); ++column) {
            for (size_t c = 0; c < dct.planes.size(); ++c) {
                const DctPlane& plane = dct.planes[c];
                const size_t t = c == 0 ? 0 : 1;
                for (int by = 0; by < plane.vSamp; ++by) {
                    for (int bx = 0; bx < plane.hSamp; ++bx) {
                        // With hSamp 2, column 3 covers blocks 6 and 7; if the plane is 7 blocks
                        // across, block 7 is a filling one.
                        const int x = column * plane.hSamp + bx, y = row * plane.vSamp + by;
                        previousDc[c] =
                            x < plane.blocksAcross && y < plane.blocksDown
                                ? CodeBlock(plane.Block(x, y), tables.ForPlane(c), previousDc[c],
                                            codes.dc[t], codes.ac[t], out)
                                : CodeDummyBlock(previousDc[c], codes.dc[t], codes.ac[t], out);
                    }
                }
            }
        }
    }
    return out.Finish();
}
