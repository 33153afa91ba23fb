/*
 * Both ways of giving rows end in Add(), which sums a row's squared error alone where no window
 * reads it, or else keeps its pointer until a block's fourth row sets off CompareBlockRow(). A
 * window spans two rows of blocks, so the sums of the previous one stay in `upper`, and rows must
 * come in order without gaps. Finish() takes in the last row Row() handed out and returns the
 * bands.
 */
#include "FidelityStream.h"

#include <algorithm>

namespace {

constexpr int kSsimWindow = 2 * kLumaBlock;

const QRgb* PictureRow(const QImage& picture, int y) {
    return reinterpret_cast<const QRgb*>(picture.constScanLine(y));
}

} // namespace

FidelityStream::FidelityStream(const QImage& image, int firstRow, int endRow, int rowsPerBand,
                               const LumaBlockSums* blocks)
    : picture(image), pictureBlocks(blocks), first(firstRow), end(std::min(endRow, image.height())),
      bandRows(std::max(1, rowsPerBand)) {
    rowsEnd = std::max(first, end);
    bands.resize(size_t(std::max(1, (end - first + bandRows - 1) / bandRows)));
    for (int y = first; y < end; y += bandRows) {
        BandOf(y).samples = 3 * qint64(picture.width()) * std::min(bandRows, end - y);
    }
    // Windows start every 4 rows from the top, at most 8 rows above the bottom.
    const int lastTop = std::min(picture.height() - kSsimWindow, end - 1);
    if (picture.width() < kSsimWindow || lastTop < first) {
        return;
    }
    // The last window also reads the block row below its top, hence the extra kLumaBlock. With
    // first 0, end 64 and height 100, lastTop is 63, the last window starts at 60, lastBlockTop is
    // 64 and rowsEnd 68.
    lastBlockTop = first + (lastTop - first) / kLumaBlock * kLumaBlock + kLumaBlock;
    rowsEnd = std::max(end, lastBlockTop + kLumaBlock);
    windowsAcross = (picture.width() - kSsimWindow) / kLumaBlock + 1;
    ssim.resize(size_t(windowsAcross));
}

FidelitySums& FidelityStream::BandOf(int y) {
    return bands[std::min(bands.size() - 1, size_t((y - first) / bandRows))];
}

uchar* FidelityStream::Row(int y) {
    // The caller fills a row only after getting its pointer, so it is taken in at the next call.
    // Row(8) first takes in row 7, comparing block 4 to 7 before slot 0 is written over.
    if (pending >= 0) {
        Add(pending, written.data() + size_t(pending % kLumaBlock) * size_t(picture.width()));
    }
    if (written.empty()) {
        written.resize(size_t(kLumaBlock) * size_t(picture.width()));
    }
    pending = y;
    return reinterpret_cast<uchar*>(written.data() +
                                    size_t(y % kLumaBlock) * size_t(picture.width()));
}

void FidelityStream::Add(int y, const QRgb* row) {
    if (y < first || y >= rowsEnd) {
        return;
    }
    const int top = y - y % kLumaBlock;
    if (lastBlockTop < 0 || top > lastBlockTop) { // in no block the windows read
        if (y < end) {
            BandOf(y).squaredError +=
                SquaredErrorOfRow(PictureRow(picture, y), row, picture.width());
        }
        return;
    }
    blockRows[y % kLumaBlock] = row;
    if (y % kLumaBlock == kLumaBlock - 1) {
        CompareBlockRow(top);
    }
}

void FidelityStream::CompareBlockRow(int top) {
    const int width = picture.width();
    const int blocks = width / kLumaBlock;
    const QRgb* own[kLumaBlock];
    for (int r = 0; r < kLumaBlock; ++r) {
        own[r] = PictureRow(picture, top + r);
    }
    lower.Resize(size_t(blocks));
    // Rows from `end` on are read for the windows alone; their squared error is not counted here.
    const int errorRows = std::clamp(end - top, 0, kLumaBlock);
    quint64 squaredError = SumBlockRow(own, blockRows, blocks, !pictureBlocks, errorRows, lower);
    const int tail = blocks * kLumaBlock; // the columns right of the last block
    for (int r = 0; r < errorRows; ++r) {
        squaredError += SquaredErrorOfRow(own[r] + tail, blockRows[r] + tail, width - tail);
    }
    if (errorRows > 0) {
        BandOf(top).squaredError += squaredError;
    }
    if (pictureBlocks) {
        const auto known = ptrdiff_t(top / kLumaBlock) * pictureBlocks->blocksAcross;
        std::copy_n(pictureBlocks->sum.begin() + known, blocks, lower.a.begin());
        std::copy_n(pictureBlocks->squares.begin() + known, blocks, lower.aa.begin());
    }
    if (haveUpper) { // the windows whose top is the upper row's
        SsimWindowsOfBlockRow(upper, lower, windowsAcross, ssim.data());
        // A window counts for the band its top row is in: with bands of 64 rows from 0, the one
        // over rows 60 to 67 goes to the first band.
        FidelitySums& band = BandOf(top - kLumaBlock);
        for (const double window : ssim) { // in order, so that every band adds up the same
            band.ssimTotal += window;
        }
        band.ssimWindows += windowsAcross;
    }
    // Swapping hands the old buffers to `lower`, to be filled again by the next block row.
    std::swap(upper, lower);
    haveUpper = true;
}

std::vector<FidelitySums> FidelityStream::Finish() {
    if (pending >= 0) {
        Add(pending, written.data() + size_t(pending % kLumaBlock) * size_t(picture.width()));
        // Cleared so that a second call does not take the row in again.
        pending = -1;
    }
    return bands;
}
