#pragma once

#include "BlockLevels.h"
#include "JpegSettings.h"
#include "TableSets.h"

#include <QByteArray>

#include <optional>

// The JPEG file holding `levels` (BlockLevels.h) of the picture laid out as `dct` (its
// blocks are not read: DctLayout without them will do), quantised with the tables
// `values`: libjpeg writes it from the levels as they are (jpeg_write_coefficients), with the
// picture's size and subsampling, Huffman tables made for the file or the standard ones and
// baseline or progressive scans as `settings` say, and `metadata` after the JFIF header. With
// libjpeg's own tables and plain rounding, these are the encoder's bytes (JpegEncoder.h).
// Nothing when the library fails.
std::optional<QByteArray> WriteLevelsFile(const PictureDct& dct, const PictureLevels& levels,
                                          const LibraryTableValues& values,
                                          const JpegSettings& settings,
                                          const JpegMetadata& metadata = {});

// What makes such a file: the tables, scaled by quality for luma and chroma apart, how the
// levels are chosen, and the settings the library writes them with.
struct FileRecipe {
    JpegSettings settings{JpegSettings::Subsampling::S420, true, false};
    TableSet tables = TableSet::AnnexK;
    int quality = 75;
    int chromaQuality = 75;
    LevelChoice levels;
    bool operator==(const FileRecipe&) const = default;

    LibraryTableValues Values() const { return TableValuesAt(tables, quality, chromaQuality); }
    // libjpeg's own file of the settings at `quality`.
    static FileRecipe Standard(int quality, const JpegSettings& settings) {
        return {settings, TableSet::AnnexK, quality, quality, {}};
    }
};

// The file `recipe` makes of `picture` (opaque RGB32), its levels chosen on the calling thread
// and the free ones of `pool` into the library's own arrays, so that the file's blocks are held
// once. Nothing when the library fails or `stop` is requested.
std::optional<QByteArray> WriteRecipeFile(const QImage& picture, const FileRecipe& recipe,
                                          const JpegMetadata& metadata, QThreadPool& pool,
                                          std::stop_token stop = {});
