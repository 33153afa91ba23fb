#include "JpegFileScore.h"

#include "Butteraugli.h"
#include "JpegRows.h"
#include "PerceptualScore.h"

#include <cstring>

QImage DecodedJpegPicture(const uchar* bytes, size_t size, QSize picture, std::stop_token stop) {
    QImage copy(picture, QImage::Format_RGB32);
    const bool decoded =
        !copy.isNull() &&
        DecodeJpegRows(
            bytes, size, picture, 0, picture.height(),
            [&](int y, const QRgb* row) {
                std::memcpy(copy.scanLine(y), row, size_t(picture.width()) * sizeof(QRgb));
            },
            stop);
    return decoded ? copy : QImage();
}

std::optional<ButteraugliFigures> ButteraugliOfJpegFile(const QImage& picture,
                                                        const QByteArray& bytes,
                                                        DisplaySize display, QThreadPool& pool,
                                                        std::stop_token stop) {
    const QImage copy = DecodedJpegPicture(reinterpret_cast<const uchar*>(bytes.constData()),
                                           size_t(bytes.size()), picture.size(), stop);
    if (copy.isNull()) {
        return std::nullopt;
    }
    return ComputeButteraugli(SeenOn(picture, display, pool), SeenOn(copy, display, pool), pool);
}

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
    const QImage copy = DecodedJpegPicture(bytes, size, pictureSize, stop);
    if (copy.isNull()) {
        return std::nullopt;
    }
    const auto score = ComputePerceptualScore(SeenOn(picture, display, pool),
                                              SeenOn(copy, display, pool), pool, {}, stop);
    return score ? std::optional(score->score) : std::nullopt;
}
