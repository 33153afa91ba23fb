#include "QualityFigures.h"

#include "Fidelity.h"
#include "JpegReencoding.h"

#include <QtConcurrent>

std::optional<QualityFigures> ComputeQualityFigures(const QImage& picture, int quality,
                                                    qint64 fileBytes,
                                                    const std::function<bool()>& superseded,
                                                    const JpegSettings& settings,
                                                    const JpegMetadata& metadata) {
    QualityFigures figures;
    figures.quality = quality;
    figures.fileBytes = fileBytes;
    if (superseded()) {
        return std::nullopt;
    }
    // The size needs the one encoding of the whole picture; it runs on a thread of its own
    // while the decoded pixels are made, exactly, in strips on the other cores.
    QFuture<qint64> size = QtConcurrent::run([&]() -> qint64 {
        if (superseded()) {
            return -1; // waited in the queue behind a newer request
        }
        JpegRoundTrip coder;
        return coder.Encode(picture, quality, picture.rect(), settings, metadata)
                   ? qint64(coder.EncodedSize())
                   : -1;
    });
    const QImage copy = ExactJpegCopy(picture, quality, picture.rect(), settings);
    figures.jpegBytes = size.result();
    if (superseded()) {
        return std::nullopt;
    }
    if (figures.jpegBytes <= 0 || copy.isNull()) {
        return figures; // not encodable
    }
    figures.encoded = true;
    figures.bitsPerPixel = 8.0 * static_cast<double>(figures.jpegBytes) /
                           (static_cast<double>(picture.width()) * picture.height());
    figures.psnr = Psnr(picture, copy);
    if (superseded()) {
        return std::nullopt;
    }
    figures.ssim = Ssim(picture, copy);
    return figures;
}
