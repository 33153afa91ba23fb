#pragma once

#include "JpegQuantisation.h"
#include "PictureDct.h"

#include <QThreadPool>

#include <optional>
#include <stop_token>
#include <vector>

// How a picture's coefficients become the levels a file holds.
struct LevelChoice {
    // Plain: libjpeg's rounding. Trellis: per block, the levels that cost least in bits plus
    // `lambda` times the error (Trellis.h), the bits from the symbol counts of the picture's
    // plain levels.
    bool trellis = false;
    float lambda = 0;
    // How much a busy block's lambda is lowered: by 1 + masking * (how far its samples stray
    // from their mean, in tens of levels), where its own detail hides the error. 0: none.
    float masking = 0;
    bool operator==(const LevelChoice&) const = default;
};

// Where the levels of every block of a picture go, block row by block row of each of its
// PictureDct's planes: 64 a block, as many blocks a row as the plane's. The rows are another's:
// the library's arrays a file is written from.
struct PictureLevels {
    std::vector<std::vector<qint16*>> rows; // plane, block row

    qint16* Block(size_t plane, int x, int y) const {
        return rows[plane][size_t(y)] + size_t(x) * 64;
    }
};

// Fills `levels` (rows for the planes of DctLayout(picture's size, subsampling)) with the
// levels of the blocks of `picture` (opaque RGB32) with the tables `values` (luma, chroma),
// chosen as `choice` says, on the calling thread and the free ones of `pool`. The blocks are
// computed band by band as the encoder computes them, again for each pass the choice makes
// over them, so that no more than the levels are held whole. False when `stop` is requested.
bool ChooseLevels(const QImage& picture, JpegSettings::Subsampling subsampling,
                  const LibraryTableValues& values, const LevelChoice& choice,
                  PictureLevels& levels, QThreadPool& pool, std::stop_token stop = {});
