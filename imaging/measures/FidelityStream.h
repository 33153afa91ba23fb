#pragma once

#include "FidelityKernels.h"
#include "FidelitySums.h"

#include <QImage>

#include <vector>

// Compares rows [firstRow, endRow) of a picture with a copy whose rows come one at a time, in
// order, summing them as FidelityOfRows does, in bands of `bandRows` rows from firstRow on.
// Each block of four rows is compared as soon as it is whole, so the copy's rows are needed
// only briefly: a decoder can write them into a few rows kept in the cache.
class FidelityStream {
public:
    // firstRow a multiple of 4, bandRows too (or endRow - firstRow: one band); the picture
    // opaque RGB32. With `pictureBlocks`, the picture's own luma block sums are taken from
    // there.
    FidelityStream(const QImage& picture, int firstRow, int endRow, int bandRows,
                   const LumaBlockSums* pictureBlocks = nullptr);

    // The copy's rows that are read: [firstRow, RowsEnd()), down to where the last windows end.
    int RowsEnd() const { return rowsEnd; }

    // Where to write the copy's row y (opaque RGB32, the picture's width), asked for in order
    // from firstRow on; asking for a row takes in the one before it.
    uchar* Row(int y);
    // Takes in the copy's row y, which must stay where it is until its block of four rows is
    // whole (the next row a multiple of 4 taken in).
    void Add(int y, const QRgb* row);

    // The sums of each band, once the rows up to RowsEnd() have been given.
    std::vector<FidelitySums> Finish();

private:
    FidelitySums& BandOf(int y);
    void CompareBlockRow(int top);

    const QImage& picture;
    const LumaBlockSums* pictureBlocks;
    int first, end, bandRows;
    int lastBlockTop = -1; // of the last row of blocks the windows read; -1 without windows
    int rowsEnd = 0;
    int windowsAcross = 0;
    const QRgb* blockRows[kLumaBlock] = {};
    BlockRowSums upper, lower;
    bool haveUpper = false;
    std::vector<double> ssim;
    std::vector<FidelitySums> bands;
    std::vector<QRgb> written; // the rows Row() hands out
    int pending = -1;          // the row Row() handed out last, not yet taken in
};
