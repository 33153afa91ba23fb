#include "QualityFigures.h"

#include "Fidelity.h"
#include "JpegReencoding.h"

std::optional<QualityFigures> ComputeQualityFigures(const QImage& picture, int quality,
                                                    qint64 fileBytes,
                                                    const std::function<bool()>& superseded) {
    QualityFigures figures;
    figures.quality = quality;
    figures.fileBytes = fileBytes;
    if (superseded()) {
        return std::nullopt;
    }
    JpegRoundTrip roundTrip;
    const QImage copy = roundTrip.RoundTrip(picture, quality);
    if (copy.isNull()) {
        return figures;
    }
    figures.encoded = true;
    figures.jpegBytes = roundTrip.EncodedSize();
    figures.bitsPerPixel = 8.0 * static_cast<double>(figures.jpegBytes) /
                           (static_cast<double>(picture.width()) * picture.height());
    if (superseded()) {
        return std::nullopt;
    }
    figures.psnr = Psnr(picture, copy);
    if (superseded()) {
        return std::nullopt;
    }
    figures.ssim = Ssim(picture, copy);
    return figures;
}
