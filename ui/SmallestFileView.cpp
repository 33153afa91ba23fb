#include "SmallestFileView.h"

#include "Fidelity.h"
#include "JpegFileScore.h"
#include "PerceptualScore.h"

SmallestFileView::SmallestFileView(QObject* parent) : QObject(parent) {}

void SmallestFileView::Stop() {
    job_.Stop();
    found_.reset();
}

void SmallestFileView::Start(Request request) {
    Stop();
    job_.Start<std::optional<Found>>(
        [request = std::move(request)](std::stop_token stop) -> std::optional<Found> {
            QThreadPool& pool = CurvePool();
            const QualityRule rule{QualityRule::Kind::Quality, double(request.quality),
                                   request.settings, request.display};
            auto smallest =
                FindSmallestFor(request.picture, request.metadata, rule, pool, {}, stop);
            if (!smallest || stop.stop_requested()) {
                return std::nullopt;
            }
            Found found{request.quality, std::move(*smallest), {}, {}, {}};
            const QByteArray& file = found.smallest.file;
            found.copy = DecodedJpegPicture(reinterpret_cast<const uchar*>(file.constData()),
                                            size_t(file.size()), request.picture.size(), stop);
            if (found.copy.isNull()) {
                return std::nullopt;
            }
            // The figures of the file's own decode, as the label gives libjpeg's.
            const QSize seen = SeenSize(request.picture.size(), request.display);
            const QImage seenPicture = SeenOn(request.picture, request.display, pool);
            const QImage seenCopy = SeenOn(found.copy, request.display, pool);
            const FidelityFigures fidelity = CompareFidelity(seenPicture, seenCopy, pool);
            const auto scored =
                ComputePerceptualScore(seenPicture, seenCopy, pool, {true, request.heat}, stop);
            if (!scored) {
                return std::nullopt;
            }
            found.figures = {request.quality,
                             qint64(file.size()),
                             fidelity.psnr,
                             fidelity.ssim,
                             scored->score,
                             {},
                             {},
                             {}};
            const int worst = scored->WorstTile();
            found.figures.worstTile = scored->tileScores[size_t(worst)];
            QImage heat =
                request.heat ? HeatMapImage(scored->heat, seen, kScoreFullHeat) : QImage();
            if (!heat.isNull() && seen != request.picture.size()) {
                heat = heat.scaled(request.picture.size(), Qt::IgnoreAspectRatio,
                                   Qt::SmoothTransformation);
            }
            found.score = {request.quality,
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
