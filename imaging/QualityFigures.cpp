#include "QualityFigures.h"

#include "Fidelity.h"
#include "JpegReencoding.h"

#include <QtConcurrent>

#include <numeric>

namespace {

// Rows per strip of the picture, a multiple of the 16-pixel block grid.
constexpr int kStripRows = 256;

// A read-only view of rows [top, top + rows) of `picture`, sharing its pixels.
QImage Rows(const QImage& picture, int top, int rows) {
    return QImage(picture.constScanLine(top), picture.width(), rows, picture.bytesPerLine(),
                  picture.format());
}

} // namespace

std::optional<QualityFigures> ComputeQualityFigures(const QImage& picture, int quality,
                                                    qint64 fileBytes,
                                                    const std::function<bool()>& superseded) {
    QualityFigures figures;
    figures.quality = quality;
    figures.fileBytes = fileBytes;
    if (superseded()) {
        return std::nullopt;
    }
    // The size needs the one encoding of the whole picture; it runs on a thread of its own
    // while the strips below give the decoded pixels.
    QFuture<qint64> size = QtConcurrent::run([&]() -> qint64 {
        if (superseded()) {
            return -1; // waited in the queue behind a newer request
        }
        JpegRoundTrip coder;
        return coder.Encode(picture, quality, picture.rect()) ? qint64(coder.EncodedSize()) : -1;
    });

    // A strip coded with its block-grid margin decodes to exactly the pixels the whole
    // picture's encoding gives there, so the strips are coded and compared in parallel.
    std::vector<int> tops;
    for (int top = 0; top < picture.height(); top += kStripRows) {
        tops.push_back(top);
    }
    struct Strip {
        bool coded = false;
        FidelitySums sums;
    };
    const std::vector<Strip> strips =
        QtConcurrent::blockingMapped<std::vector<Strip>>(tops, [&](int top) -> Strip {
            if (superseded()) {
                return {};
            }
            // The SSIM windows starting in this strip reach 4 rows into the next one.
            const int rows = std::min(picture.height() - top, kStripRows + 4);
            const QRect wanted(0, top, picture.width(), rows);
            const QRect encoded = JpegEncodeRectFor(wanted, picture.size());
            JpegRoundTrip coder;
            const QImage decoded = coder.RoundTrip(picture, quality, encoded);
            if (decoded.isNull()) {
                return {};
            }
            const QImage copyRows = Rows(decoded, top - encoded.top(), rows);
            return {true, FidelityOfRows(Rows(picture, top, rows), copyRows, 0,
                                         std::min(rows, kStripRows))};
        });
    figures.jpegBytes = size.result();
    if (superseded()) {
        return std::nullopt;
    }
    const bool allCoded =
        std::all_of(strips.begin(), strips.end(), [](const Strip& s) { return s.coded; });
    if (figures.jpegBytes <= 0 || !allCoded) {
        return figures; // not encodable
    }
    figures.encoded = true;
    figures.bitsPerPixel = 8.0 * static_cast<double>(figures.jpegBytes) /
                           (static_cast<double>(picture.width()) * picture.height());
    const FidelitySums sums = std::accumulate(
        strips.begin(), strips.end(), FidelitySums{},
        [](const FidelitySums& total, const Strip& strip) { return total + strip.sums; });
    figures.psnr = sums.Psnr();
    figures.ssim = sums.Ssim();
    return figures;
}
