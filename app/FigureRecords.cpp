/*
 * Turns measured figures and encoder settings into the named fields that are printed as CSV or
 * JSON. The order of the fields here is the order of the CSV's columns, so rows under one header
 * have to be made with the same choices. SettingsJson gives a finished JSON object, to be nested
 * in a record.
 */
#include "FigureRecords.h"

#include <cmath>

Record FiguresRecord(const QualityFigures& figures, const QSize& size, const QString& file,
                     bool withWorstTile) {
    Record record;
    // A null name leaves the field out; an empty one that is not null still makes a column.
    if (!file.isNull()) {
        record.push_back({"file", file});
    }
    record.push_back({"quality", qint64(figures.quality)});
    record.push_back({"bytes", figures.bytes});
    record.push_back({"bpp", Decimal{BitsPerPixel(figures.bytes, size), 4}});
    record.push_back({"psnr_db", Decimal{figures.psnr, 4}});
    record.push_back({"ssim", Decimal{figures.ssim, 6}});
    // A missing score becomes NaN, so the column stays: "nan" in CSV, null in JSON.
    record.push_back({"ssimulacra2", Decimal{figures.score.value_or(std::nan("")), 4}});
    if (withWorstTile) {
        record.push_back({"worst_tile", Decimal{figures.worstTile.value_or(std::nan("")), 4}});
    }
    if (figures.butteraugliMax) { // measured only when asked for
        record.push_back({"butteraugli_max", Decimal{*figures.butteraugliMax, 6}});
        record.push_back(
            {"butteraugli_3norm", Decimal{figures.butteraugliNorm3.value_or(std::nan("")), 6}});
    }
    return record;
}

JsonText SettingsJson(const JpegSettings& settings, bool keepMetadata, DisplaySize display) {
    return {JsonObject({
        {"subsampling", QString::fromLatin1(ModeOf(settings.subsampling).optionName)},
        {"optimize", settings.optimizeHuffman},
        {"progressive", settings.progressive},
        {"keep_metadata", keepMetadata},
        {"display_width", display.width > 0 ? FieldValue(qint64(display.width)) : FieldValue()},
    })};
}
