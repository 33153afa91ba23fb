/*
 * Packs a grid of evenly spaced, full-scale tiles from a large picture edge to edge into a smaller
 * one, or hands the picture back when IsSampled turns it down.
 */
#include "PictureSample.h"

#include <QColorSpace>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kTile = 128, kTiles = 48;

} // namespace

// The limit is one and a half times the pixels of 48 tiles, 1,179,648, counted in 64 bits so that
// large sides cannot overflow.
bool IsSampled(const QSize& size) {
    const int width = size.width(), height = size.height();
    return qint64(width) * height > 3 * qint64(kTiles) * kTile * kTile / 2 && width >= 2 * kTile &&
           height >= 2 * kTile;
}

QImage SampleOf(const QImage& picture) {
    if (!IsSampled(picture.size())) {
        return picture;
    }
    const int width = picture.width(), height = picture.height();
    // 4000 x 3000 gives 8 across and 6 down, so a 1024 x 768 sample. The limits width / kTile and
    // height / kTile keep tiles from overlapping or crossing an edge.
    const int across =
        std::clamp(int(std::lround(std::sqrt(kTiles * double(width) / height))), 1, width / kTile);
    const int down = std::min((kTiles + across - 1) / across, height / kTile);
    QImage sample(across * kTile, down * kTile, QImage::Format_RGB32);
    for (int j = 0; j < down; ++j) {
        const int y = (2 * j + 1) * height / (2 * down) - kTile / 2;
        for (int i = 0; i < across; ++i) {
            const int x = (2 * i + 1) * width / (2 * across) - kTile / 2;
            for (int row = 0; row < kTile; ++row) {
                std::copy_n(picture.constScanLine(y + row) + 4 * x, 4 * kTile,
                            sample.scanLine(j * kTile + row) + 4 * i * kTile);
            }
        }
    }
    // What the picture's file says of its colours goes with it, as with a display's copy.
    sample.setColorSpace(picture.colorSpace());
    for (const QString& key : picture.textKeys()) {
        sample.setText(key, picture.text(key));
    }
    return sample;
}
