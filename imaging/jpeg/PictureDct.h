#pragma once

#include "JpegSettings.h"

#include <QImage>
#include <QSize>
#include <QThreadPool>

#include <memory>
#include <vector>

// One colour plane of a picture as the JPEG encoder codes it: its 8x8 blocks, transformed
// (accurate integer DCT, scaled up by 8 as libjpeg's is) but not yet quantised.
struct DctPlane {
    int hSamp = 1, vSamp = 1; // sampling factors
    int blocksAcross = 0;     // blocks holding picture samples (padding included)
    int blocksDown = 0;
    int samplesDown = 0; // rows that come from the picture, after downsampling
    // 64 per block in natural order, block rows in turn; not cleared, as every block is
    // computed before it is read.
    std::unique_ptr<qint16[]> coefficients;

    const qint16* Block(int x, int y) const {
        return coefficients.get() + (size_t(y) * size_t(blocksAcross) + size_t(x)) * 64;
    }
    qint16* Block(int x, int y) {
        return coefficients.get() + (size_t(y) * size_t(blocksAcross) + size_t(x)) * 64;
    }
};

// What all qualities of one picture and subsampling share: the colour conversion,
// downsampling and forward DCT of libjpeg's compressor, computed once, bit for bit as the
// library computes them. Quantising these blocks at a quality gives exactly the coefficients
// the encoder writes at that quality.
struct PictureDct {
    QSize size;
    JpegSettings::Subsampling subsampling = JpegSettings::Subsampling::S420;
    int maxHSamp = 1, maxVSamp = 1;
    std::vector<DctPlane> planes; // Y, Cb, Cr; Y alone for grey

    int McuHeight() const { return 8 * maxVSamp; }
    int McuRows() const { return (size.height() + McuHeight() - 1) / McuHeight(); }
};

// The planes' sizes for a picture of `size`, with room for their coefficients (or, without
// `withBlocks`, the sizes alone).
PictureDct DctLayout(const QSize& size, JpegSettings::Subsampling subsampling,
                     bool withBlocks = true);

// Fills the blocks of MCU rows [firstRow, endRow) of every plane from `picture` (opaque
// RGB32, of the layout's size). Separate row ranges may be filled at once.
void ComputeDctRows(const QImage& picture, PictureDct& dct, int firstRow, int endRow);

// The whole picture's blocks (opaque RGB32), computed on the calling thread and the free ones
// of `pool`.
PictureDct WholePictureDct(const QImage& picture, JpegSettings::Subsampling subsampling,
                           QThreadPool& pool);
