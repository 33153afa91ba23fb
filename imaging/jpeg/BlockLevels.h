#pragma once

#include "JpegQuantisation.h"
#include "PictureDct.h"

#include <QThreadPool>

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

// How a picture's coefficients become the levels a file holds.
struct LevelChoice {
    // Plain: libjpeg's rounding. Trellis: per block, the levels that cost least in bits plus
    // `lambda` times the error (Trellis.h), the bits from the picture's own symbol counts, made
    // again once from the levels chosen.
    bool trellis = false;
    float lambda = 0;
    // How much a busy block's lambda is lowered: by 1 + masking * (how far its samples stray
    // from their mean, in tens of levels), where its own detail hides the error. 0: none.
    float masking = 0;
    bool operator==(const LevelChoice&) const = default;
};

// The levels of every block of a picture, laid out as its PictureDct's planes.
struct PictureLevels {
    std::vector<std::unique_ptr<qint16[]>> planes;

    const qint16* Block(const PictureDct& dct, size_t plane, int x, int y) const {
        return planes[plane].get() +
               (size_t(y) * size_t(dct.planes[plane].blocksAcross) + size_t(x)) * 64;
    }
};

// The levels of `dct`'s blocks with the tables `values` (luma, chroma), chosen as `choice`
// says, on the calling thread and the free ones of `pool`. Nothing when `stop` is requested.
std::optional<PictureLevels> ChooseLevels(const PictureDct& dct, const LibraryTableValues& values,
                                          const LevelChoice& choice, QThreadPool& pool,
                                          std::stop_token stop = {});
