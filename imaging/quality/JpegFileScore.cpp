#include "JpegFileScore.h"

#include "JpegRows.h"
#include "PerceptualScore.h"

#include <cstring>

std::optional<double> ScoreOfJpegFile(const QImage& picture, const uchar* bytes, size_t size,
                                      DisplaySize display, QThreadPool& pool,
                                      std::stop_token stop) {
    const QSize pictureSize = picture.size();
    if (!display.Scales(pictureSize)) {
        const ScoreCopyRows copyRows = [&](int first, int end,
                                           const std::function<void(int, const QRgb*)>& take) {
            return DecodeJpegRows(bytes, size, pictureSize, first, end, take, stop);
        };
        const auto score = ComputePerceptualScore(picture, copyRows, pool, {}, stop);
        return score ? std::optional(score->score) : std::nullopt;
    }
    QImage copy(pictureSize, QImage::Format_RGB32);
    const bool decoded = DecodeJpegRows(
        bytes, size, pictureSize, 0, pictureSize.height(),
        [&](int y, const QRgb* row) {
            std::memcpy(copy.scanLine(y), row, size_t(pictureSize.width()) * sizeof(QRgb));
        },
        stop);
    if (!decoded) {
        return std::nullopt;
    }
    const auto score = ComputePerceptualScore(SeenOn(picture, display, pool),
                                              SeenOn(copy, display, pool), pool, {}, stop);
    return score ? std::optional(score->score) : std::nullopt;
}
