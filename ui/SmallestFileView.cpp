/*
 * Finds the smallest file on a worker and hands it back with its decode, figures and score. Start
 * drops the last result and starts a job that searches, decodes the file found, compares that
 * decode with the picture and packs the outcome in a Found. The job's second function stores it in
 * found_ and emits Finished. A search that finds nothing, or whose file does not decode, gives no
 * Found, so whoever hears Finished must test Result().
 */
#include "SmallestFileView.h"

#include "Fidelity.h"
#include "PerceptualScore.h"

SmallestFileView::SmallestFileView(QObject* parent) : QObject(parent) {}

// Emits nothing: found_ is empty from here on, and a caller that shows the old result must take it
// off the screen itself.
void SmallestFileView::Stop() {
    job_.Stop();
    found_.reset();
}

// Hands out shared ownership, so a search still running on an older memory keeps it alive when a
// new one takes its place here.
std::shared_ptr<SmallestMemory> SmallestFileView::MemoryFor(const Request& request) {
    const MemoryOf of{request.picture.cacheKey(), request.metadata,
                      request.settings.subsampling == JpegSettings::Subsampling::Grey,
                      request.display};
    if (!memory_ || !(of == memoryOf_)) {
        memory_ = std::make_shared<SmallestMemory>();
        memoryOf_ = of;
    }
    return memory_;
}

void SmallestFileView::Start(Request request) {
    Stop();
    job_.Start<std::optional<Found>>(
        [request = std::move(request),
         memory = MemoryFor(request)](std::stop_token stop) -> std::optional<Found> {
            QThreadPool& pool = CurvePool();
            const int quality = request.standard.quality;
            auto smallest = FindSmallestBeside(request.picture, request.metadata, request.settings,
                                               request.standard, pool, *memory,
                                               {true, request.heat}, stop, request.display);
            if (!smallest || stop.stop_requested()) {
                return std::nullopt;
            }
            Found found{quality, std::move(*smallest), {}, {}, {}};
            const QByteArray& file = found.smallest.file;
            found.copy = TakeDecodedCopy(found.smallest, request.picture.size(), stop);
            if (found.copy.isNull()) {
                return std::nullopt;
            }
            // The figures of the file's own decode, as the label gives libjpeg's.
            const QSize seen = SeenSize(request.picture.size(), request.display);
            const QImage seenPicture = SeenOn(request.picture, request.display, pool);
            const QImage seenCopy = SeenOn(found.copy, request.display, pool);
            const FidelityFigures fidelity = CompareFidelity(seenPicture, seenCopy, pool);
            // Scored in the search when it measured this file; else now.
            auto scored = std::move(found.smallest.scored);
            if (!scored) {
                scored =
                    ComputePerceptualScore(seenPicture, seenCopy, pool, {true, request.heat}, stop);
            }
            if (!scored) {
                return std::nullopt;
            }
            found.figures = {
                quality, qint64(file.size()), fidelity.psnr, fidelity.ssim, scored->score, {}, {},
                {}};
            const int worst = scored->WorstTile();
            found.figures.worstTile = scored->tileScores[size_t(worst)];
            QImage heat =
                request.heat ? HeatMapImage(scored->heat, seen, kScoreFullHeat) : QImage();
            // The map was made at the seen size: for a 2000 x 1000 picture seen at 1000 x 500 it
            // is stretched by two, so that it lies over the picture's own pixels.
            if (!heat.isNull() && seen != request.picture.size()) {
                heat = heat.scaled(request.picture.size(), Qt::IgnoreAspectRatio,
                                   Qt::SmoothTransformation);
            }
            found.score = {quality,
                           FromSeen(scored->TileRect(worst, seen), seen, request.picture.size()),
                           scored->tileScores[size_t(worst)], heat,
                           QStringLiteral("スコアの劣化（最小ファイル）")};
            return found;
        },
        [this](std::optional<Found> found) {
            found_ = std::move(found);
            emit Finished();
        });
}
