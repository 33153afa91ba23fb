#pragma once

#include "BlockLevels.h"
#include "JpegSettings.h"
#include "TableSets.h"

#include <QByteArray>

#include <optional>

// A standard JPEG file made from levels chosen here (BlockLevels.h): the tables, scaled by
// quality for luma and chroma apart, how the levels are chosen, and the settings the library
// writes them with.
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
// once; libjpeg writes it from them as they are (jpeg_write_coefficients), with `metadata`
// after the JFIF header. FileRecipe::Standard gives the encoder's own bytes (JpegEncoder.h).
// Nothing when the library fails or `stop` is requested.
std::optional<QByteArray> WriteRecipeFile(const QImage& picture, const FileRecipe& recipe,
                                          const JpegMetadata& metadata, QThreadPool& pool,
                                          std::stop_token stop = {});
