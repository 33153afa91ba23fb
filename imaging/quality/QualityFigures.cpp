/*
 * Codes a picture at one quality and measures what that costs: the file's bytes on one side, the
 * decoded copy's distance from the picture on the other. ComputeQualityFigures gets both side by
 * side, compares picture and copy as the display shows them, and adds the perceptual score only
 * when asked. ComputeQualityButteraugli takes a similar path for its own measure but counts no
 * bytes. A failed step or a stop returns nothing rather than partial figures.
 */
#include "QualityFigures.h"

#include "DctCoding.h"
#include "Fidelity.h"
#include "JpegLimits.h"
#include "JpegReencoding.h"
#include "PictureFiles.h"
#include "WorkerPools.h"

// The sides are multiplied as doubles, so a large picture cannot overflow int: 250,000 bytes at
// 1000 x 1000 make 2 bits per pixel. An empty size divides by zero.
double BitsPerPixel(qint64 bytes, const QSize& size) {
    return 8.0 * static_cast<double>(bytes) / (static_cast<double>(size.width()) * size.height());
}

std::optional<QualityFigures> ComputeQualityFigures(
    const QImage& picture, int quality, QThreadPool& pool, const JpegSettings& settings,
    const JpegMetadata& metadata, std::stop_token stop, bool withScore,
    const std::function<void(const QualityFigures&)>& beforeScore, PerceptualScore* scored,
    bool heatMap, QImage* exactCopy, DisplaySize display) {
    if (stop.stop_requested()) {
        return std::nullopt;
    }
    qint64 bytes = -1;
    QImage copy;
    if (settings.progressive && picture.format() == QImage::Format_RGB32 &&
        JpegCanCode(picture.size())) {
        // A progressive file's many scans would make its one encoding far the longest item:
        // its size is counted without it instead, in pieces side by side, from blocks
        // transformed once on all threads, and the copy decoded from the same blocks.
        const PictureDct dct = WholePictureDct(picture, settings.subsampling, pool);
        const std::optional<QualityCoding> coding =
            PrepareQualityCoding(quality, settings, metadata);
        // Without a coding no item runs, so bytes stays -1 and copy null, which the test after
        // both branches turns into nothing. The two items write different variables and need no
        // lock between them.
        ParallelFor(
            coding ? 2 : 0,
            [&](int item) {
                if (item == 0) {
                    const auto size = CodedFileBytes(dct, *coding, stop, &pool);
                    bytes = size ? size->bytes : -1;
                } else {
                    copy = DecodeDctPicture(dct, *coding, stop, pool);
                }
            },
            pool);
    } else {
        // The size needs the one encoding of the whole picture, the longest item, so it goes
        // first; the copy's strips share the rest of the threads.
        ParallelFor(
            2,
            [&](int item) {
                if (item == 0) {
                    JpegRoundTrip coder;
                    if (coder.Encode(picture, quality, picture.rect(), settings, metadata, stop)) {
                        bytes = coder.EncodedSize();
                    }
                } else {
                    copy = ExactJpegCopy(picture, quality, picture.rect(), pool, settings, stop);
                }
            },
            pool);
    }
    if (bytes <= 0 || copy.isNull() || stop.stop_requested()) {
        return std::nullopt;
    }
    const QImage seenPicture = SeenOn(picture, display, pool);
    const QImage seenCopy = SeenOn(copy, display, pool);
    const FidelityFigures fidelity = CompareFidelity(seenPicture, seenCopy, pool);
    if (stop.stop_requested()) {
        return std::nullopt;
    }
    QualityFigures figures{quality, bytes, fidelity.psnr, fidelity.ssim, {}, {}, {}, {}};
    if (exactCopy) {
        *exactCopy = copy;
    }
    if (!withScore) {
        return figures;
    }
    if (beforeScore) {
        beforeScore(figures);
    }
    // The heat map is asked for only when `scored` is there to receive it.
    auto score =
        ComputePerceptualScore(seenPicture, seenCopy, pool, {true, heatMap && scored}, stop);
    if (!score) {
        return std::nullopt;
    }
    // Both figures are read before the score is moved out to the caller.
    figures.score = score->score;
    figures.worstTile = score->tileScores[size_t(score->WorstTile())];
    if (scored) {
        *scored = std::move(*score);
    }
    return figures;
}

std::optional<ButteraugliFigures>
ComputeQualityButteraugli(const QImage& picture, int quality, QThreadPool& pool,
                          const JpegSettings& settings, std::stop_token stop, DisplaySize display) {
    // Only the copy's pixels count here, not the size of a file, so the settings go through
    // SamePixels.
    const QImage copy =
        ExactJpegCopy(picture, quality, picture.rect(), pool, settings.SamePixels(), stop);
    if (copy.isNull() || stop.stop_requested()) {
        return std::nullopt;
    }
    return ComputeButteraugli(SeenOn(picture, display, pool), SeenOn(copy, display, pool), pool);
}
