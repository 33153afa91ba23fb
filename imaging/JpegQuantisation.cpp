/*
 * Takes the quantisation tables from libjpeg's own quality scaling and prepares them so that
 * dividing a coefficient becomes an add, a shift and a float multiplication. It also steps through
 * the header segments to find where the coded data begins.
 */
#include "JpegQuantisation.h"

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

namespace {

QuantTable MakeQuantTable(const JQUANT_TBL& table) {
    QuantTable out;
    for (int i = 0; i < 64; ++i) {
        out.half[i] = 4 * table.quantval[i];
        out.inverse[i] = 1.0f / float(table.quantval[i]);
    }
    return out;
}

} // namespace

// Plain loops, which the compiler turns into vector code (on CPUs with AVX2, a second copy).
__attribute__((target_clones("avx2", "default"))) void
QuantTable::Quantise(const qint16* blocks, qint16* out, size_t count) const {
    for (size_t b = 0; b < count; ++b) {
        const qint16* block = blocks + 64 * b;
        qint16* quantised = out + 64 * b;
        for (int i = 0; i < 64; ++i) {
            const int magnitude = block[i] < 0 ? -block[i] : block[i];
            const int eighths = (magnitude + half[i]) >> 3;
            // With value 16 (step 128), coefficient -192 gives (192 + 64) >> 3 = 32, then 32.5 /
            // 16 = 2.03, so -2: the tie at 1.5 goes away from zero. The added 0.5 keeps exact
            // multiples from slipping below their integer when the reciprocal is rounded.
            const int quotient = int((float(eighths) + 0.5f) * inverse[i]);
            quantised[i] = qint16(block[i] < 0 ? -quotient : quotient);
        }
    }
}

QualityTables QualityTablesFor(int quality) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    info.in_color_space = JCS_RGB;
    info.input_components = 3;
    jpeg_set_defaults(&info);
    // TRUE clamps the values to 1..255, so the reciprocals stay finite even at quality 100.
    jpeg_set_quality(&info, quality, TRUE);
    QualityTables tables;
    tables.luma = MakeQuantTable(*info.quant_tbl_ptrs[0]);
    tables.chroma = MakeQuantTable(*info.quant_tbl_ptrs[1]);
    jpeg_destroy_compress(&info);
    return tables;
}

qint64 ScanDataOffset(const uchar* file, size_t size) {
    size_t at = 2; // past the start marker
    while (at + 4 <= size && file[at] == 0xFF) {
        const int marker = file[at + 1];
        at += 2 + (size_t(file[at + 2]) << 8 | file[at + 3]);
        if (marker == 0xDA) {
            // A scan header that runs past the end of the file counts as none.
            return at <= size ? qint64(at) : -1;
        }
    }
    return -1;
}
