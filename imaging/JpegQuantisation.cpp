#include "JpegQuantisation.h"

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

namespace {

QuantTable MakeQuantTable(const JQUANT_TBL& table) {
    QuantTable out;
    for (int i = 0; i < 64; ++i) {
        out.value[i] = table.quantval[i];
        out.half[i] = 4 * table.quantval[i];
        out.inverse[i] = 1.0f / float(table.quantval[i]);
    }
    return out;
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
    jpeg_set_quality(&info, quality, TRUE);
    QualityTables tables;
    tables.quality = quality;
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
            return at <= size ? qint64(at) : -1;
        }
    }
    return -1;
}
