/*
 * Decodes a JPEG file held in memory and measures the result against the original picture.
 * Unscaled scoring hands rows straight to the score, while Butteraugli and scaling displays first
 * need a whole decoded copy. ScoreWhileDecoding does both at once: a pool task fills the copy and
 * publishes a row count, and the score's row source waits on that count. A failed or stopped
 * decode yields an empty result, not figures from part of a picture.
 */
#include "JpegFileScore.h"

#include "Butteraugli.h"
#include "JpegRows.h"
#include "WorkerPools.h"

#include <atomic>
#include <climits>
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
    // Rows written before a failure or stop are dropped with the local image, so a caller needs
    // only isNull() to tell.
    return decoded ? copy : QImage();
}

std::optional<PerceptualScore> ScoreWhileDecoding(const QImage& picture, const QByteArray& bytes,
                                                  QThreadPool& pool, ScoreDetail detail,
                                                  QImage& copy, std::stop_token stop) {
    const QSize size = picture.size();
    copy = QImage(size, QImage::Format_RGB32);
    if (copy.isNull()) {
        return std::nullopt;
    }
    // Both threads reach the rows through the same pointer (the picture is not touched again).
    uchar* const bits = copy.bits();
    // As a qsizetype it makes y * stride a wide product, which an int could overflow on a very
    // large picture.
    const qsizetype stride = copy.bytesPerLine();
    // Rows decoded so far; INT_MAX once the decoder has ended without them all.
    std::atomic<int> decoded = 0;
    PoolTasks decoder(pool);
    decoder.Start(
        [&] {
            const bool whole = DecodeJpegRows(
                reinterpret_cast<const uchar*>(bytes.constData()), size_t(bytes.size()), size, 0,
                size.height(),
                [&](int y, const QRgb* row) {
                    std::memcpy(bits + y * stride, row, size_t(size.width()) * sizeof(QRgb));
                    // The release store pairs with the acquire loads below: a reader that sees y +
                    // 1 also sees the bytes of row y. The copy must therefore come before the
                    // store.
                    decoded.store(y + 1, std::memory_order_release);
                    decoded.notify_one();
                },
                stop);
            if (!whole) {
                // INT_MAX exceeds every row number, so a reader waiting for a row that will not
                // come wakes and leaves its loop.
                decoded.store(INT_MAX, std::memory_order_release);
                decoded.notify_one();
            }
        },
        true);
    const auto rows = [&](int first, int end,
                          const std::function<void(int y, const QRgb* row)>& take) {
        for (int y = first; y < end; ++y) {
            // The count is one past the last finished row: at 5, rows 0 to 4 are ready, so y = 4
            // passes and y = 5 waits.
            for (int ready = decoded.load(std::memory_order_acquire); ready <= y;
                 ready = decoded.load(std::memory_order_acquire)) {
                decoded.wait(ready);
            }
            if (decoded.load(std::memory_order_acquire) == INT_MAX) {
                return false;
            }
            take(y, reinterpret_cast<const QRgb*>(bits + y * stride));
        }
        return true;
    };
    auto scored = ComputePerceptualScore(picture, rows, pool, detail, stop);
    // The task writes into the copy and uses locals by reference, so it must end before either is
    // released, even when scoring gave up early.
    decoder.Wait();
    // This also rejects a decode that failed after the score had its rows, since the count is then
    // INT_MAX.
    if (!scored || decoded.load() != size.height()) {
        copy = QImage();
        return std::nullopt;
    }
    return scored;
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
