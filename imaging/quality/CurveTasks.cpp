#include "CurveTasks.h"

#include "DctCoding.h"
#include "DisplaySize.h"
#include "Fidelity.h"
#include "FidelityStream.h"
#include "JpegLimits.h"
#include "PerceptualScore.h"
#include "PictureFiles.h"

#include <QMutex>

#include <future>
#include <map>
#include <memory>
#include <numeric>

namespace {

// Picture rows decoded and compared by one task: eight bands. The strips they are decoded
// from carry a block row of context on each side, so longer strips waste less; only four of
// the copy's rows are held at a time.
constexpr int kRowsPerPixelTask = 8 * kFidelityBandRows;
// Picture rows transformed by one task of the shared front end.
constexpr int kRowsPerDctTask = 128;

struct QualityWork {
    int quality = 0;
    std::atomic<int> partsLeft{0};
    std::atomic<bool> failed{false}; // not encodable, or stopped
    qint64 bytes = -1;
    std::vector<FidelitySums> bands; // one per band of rows, in order
    std::optional<double> score, worstTile;
    std::optional<FidelityFigures> seenFidelity; // when judged on a display that scales it
    std::optional<QualityCoding> coding;         // made before any of its tasks is queued
};

struct Curve {
    CurveRequest request;
    std::stop_token stop;
    std::function<void(const QualityFigures&)> ready;
    QThreadPool* pool = nullptr;
    PictureDct dct;
    LumaBlockSums luma; // the picture's own part of every quality's SSIM
    QImage seenPicture; // as the display shows it, when that scales it
    std::atomic<int> dctTasksLeft{0};
    std::vector<std::unique_ptr<QualityWork>> work;
    std::atomic<size_t> nextScore{0}; // the scores are made one quality after another
    std::function<void()> finished;   // once the last task lets go of the curve

    ~Curve() {
        if (finished) {
            finished();
        }
    }
    bool Stopped() const { return stop.stop_requested(); }
    bool Seen() const { return request.display.Scales(request.picture.size()); }
    int Height() const { return request.picture.height(); }
};

// The point from its parts, once the last part is done.
void PartDone(Curve& curve, QualityWork& work) {
    if (work.partsLeft.fetch_sub(1, std::memory_order_acq_rel) != 1 || work.failed.load() ||
        curve.Stopped()) {
        return;
    }
    const FidelitySums sums = std::accumulate(work.bands.begin(), work.bands.end(), FidelitySums{});
    const FidelityFigures fidelity =
        work.seenFidelity.value_or(FidelityFigures{sums.Psnr(), sums.Ssim()});
    curve.ready(QualityFigures{work.quality,
                               work.bytes,
                               fidelity.psnr,
                               fidelity.ssim,
                               work.score,
                               work.worstTile,
                               {},
                               {}});
}

void SizeTask(const std::shared_ptr<Curve>& curve, QualityWork& work) {
    const auto size = curve->Stopped() || !work.coding
                          ? std::nullopt
                          : CodedFileBytes(curve->dct, *work.coding, curve->stop);
    if (size) {
        work.bytes = size->bytes;
    } else {
        work.failed = true;
    }
    PartDone(*curve, work);
}

// Decodes rows [first, first + kRowsPerPixelTask) and the rows their windows read below, and
// compares them with the picture as they come, band by band as Psnr and Ssim sum them.
void PixelTask(const std::shared_ptr<Curve>& curve, QualityWork& work, int first) {
    FidelityStream stream(curve->request.picture, first,
                          std::min(curve->Height(), first + kRowsPerPixelTask), kFidelityBandRows,
                          &curve->luma);
    if (curve->Stopped() || !work.coding ||
        !DecodeDctRows(
            curve->dct, *work.coding, first, stream.RowsEnd(), [&](int y) { return stream.Row(y); },
            curve->stop)) {
        work.failed = true;
    } else {
        const std::vector<FidelitySums> bands = stream.Finish();
        std::copy(bands.begin(), bands.end(),
                  work.bands.begin() + ptrdiff_t(first / kFidelityBandRows));
    }
    PartDone(*curve, work);
}

// A quality's score and its worst tile's, or its failure when there is none.
void TakeScore(QualityWork& work, const std::optional<PerceptualScore>& score) {
    if (score) {
        work.score = score->score;
        work.worstTile = score->tileScores[size_t(score->WorstTile())];
    } else {
        work.failed = true;
    }
}

// The copy's score and its worst tile, its rows decoded from the shared blocks band by band as the
// score's bands ask for them (each on whichever thread runs that band).
void ScoreTask(const std::shared_ptr<Curve>& curve, QualityWork& work) {
    const QImage& picture = curve->request.picture;
    const auto copyRows = [&](int first, int end,
                              const std::function<void(int y, const QRgb* row)>& take) {
        std::vector<QRgb> row(size_t(picture.width()));
        int pending = -1; // the row the decoder was last given to write
        const bool decoded = work.coding && DecodeDctRows(
                                                curve->dct, *work.coding, first, end,
                                                [&](int y) {
                                                    if (pending >= 0) {
                                                        take(pending, row.data());
                                                    }
                                                    pending = y;
                                                    return reinterpret_cast<uchar*>(row.data());
                                                },
                                                curve->stop);
        if (decoded && pending >= 0) {
            take(pending, row.data());
        }
        return decoded;
    };
    const auto score = curve->Stopped() ? std::nullopt
                                        : ComputePerceptualScore(picture, copyRows, *curve->pool,
                                                                 {.tiles = true}, curve->stop);
    TakeScore(work, score);
    PartDone(*curve, work);
}

// The copy as the display shows it, decoded whole from the shared blocks and scaled, and its
// figures (with its score, when asked for) against the picture seen the same way.
void SeenTask(const std::shared_ptr<Curve>& curve, QualityWork& work) {
    QThreadPool& pool = *curve->pool;
    QImage seenCopy;
    if (!curve->Stopped() && work.coding) {
        seenCopy = SeenOn(DecodeDctPicture(curve->dct, *work.coding, curve->stop, pool),
                          curve->request.display, pool);
    }
    if (seenCopy.isNull() || curve->Stopped()) {
        work.failed = true;
        PartDone(*curve, work);
        return;
    }
    work.seenFidelity = CompareFidelity(curve->seenPicture, seenCopy, pool);
    if (curve->request.scores) {
        TakeScore(work, ComputePerceptualScore(curve->seenPicture, seenCopy, pool, {.tiles = true},
                                               curve->stop));
    }
    PartDone(*curve, work);
}

// Scores are made one at a time, each spread over the pool's free threads: the score's kept
// smaller scales for every quality at once would take far more memory than the rest of the
// curve (so are the whole copies a scaling display needs). Each, when done, queues the next, at
// that quality's priority.
int PriorityOf(size_t index); // below
void QueueNextScore(const std::shared_ptr<Curve>& curve) {
    const size_t index = curve->nextScore.fetch_add(1);
    if (index >= curve->work.size()) {
        return;
    }
    curve->pool->start(
        [curve, index] {
            (curve->Seen() ? SeenTask : ScoreTask)(curve, *curve->work[index]);
            QueueNextScore(curve);
        },
        PriorityOf(index));
}

// Once the shared blocks are ready: every quality's parts, the first qualities asked for (the
// coarse ones) before the rest. Within each of the two the sizes come first: each is one long
// pass over the picture, which must not be left to run alone at the end while the short
// strips are long done.
constexpr size_t kFirstQualities = 11;
int PriorityOf(size_t index) {
    return index < kFirstQualities ? 2 : 0;
}
void QueueQualities(const std::shared_ptr<Curve>& curve) {
    const bool seen = curve->Seen();
    if (seen) {
        curve->seenPicture = SeenOn(curve->request.picture, curve->request.display, *curve->pool);
    }
    const int pixelTasks = seen ? 0 : (curve->Height() + kRowsPerPixelTask - 1) / kRowsPerPixelTask;
    const size_t bands = size_t((curve->Height() + kFidelityBandRows - 1) / kFidelityBandRows);
    for (size_t i = 0; i < curve->work.size(); ++i) {
        QualityWork* work = curve->work[i].get();
        work->bands.resize(bands);
        work->coding =
            PrepareQualityCoding(work->quality, curve->request.settings, curve->request.metadata);
        const bool chained = curve->request.scores || seen; // one quality at a time
        work->partsLeft = 1 + pixelTasks + (chained ? 1 : 0);
        // The pool runs higher priorities first, and equal ones in the order queued.
        const int priority = PriorityOf(i);
        curve->pool->start([curve, work] { SizeTask(curve, *work); }, priority + 1);
        for (int task = 0; task < pixelTasks; ++task) {
            curve->pool->start(
                [curve, work, task] { PixelTask(curve, *work, task * kRowsPerPixelTask); },
                priority);
        }
    }
    if (curve->request.scores || seen) {
        QueueNextScore(curve);
    }
}

void DctTask(const std::shared_ptr<Curve>& curve, int firstMcuRow, int endMcuRow) {
    if (curve->Stopped()) {
        return;
    }
    ComputeDctRows(curve->request.picture, curve->dct, firstMcuRow, endMcuRow);
    const int mcuHeight = curve->dct.McuHeight(); // a multiple of the 4-row blocks
    ComputeLumaBlockRows(curve->request.picture, firstMcuRow * mcuHeight / 4,
                         endMcuRow * mcuHeight / 4, curve->luma);
    if (curve->dctTasksLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        QueueQualities(curve);
    }
}

// Pictures under an SSIM window's size take the way of one quality, one task each.
void QueueSmallPictureQualities(const std::shared_ptr<Curve>& curve) {
    for (const auto& entry : curve->work) {
        const int quality = entry->quality;
        curve->pool->start([curve, quality] {
            const CurveRequest& request = curve->request;
            const auto point = ComputeQualityFigures(
                request.picture, quality, *curve->pool, request.settings, request.metadata,
                curve->stop, request.scores, {}, nullptr, false, nullptr, request.display);
            if (point && !curve->Stopped()) {
                curve->ready(*point);
            }
        });
    }
}

} // namespace

void QueueCurve(CurveRequest request, QThreadPool& pool, std::stop_token stop,
                std::function<void(const QualityFigures&)> ready, std::function<void()> finished) {
    const QImage& picture = request.picture;
    if (picture.format() != QImage::Format_RGB32 || !JpegCanCode(picture.size())) {
        if (finished) {
            finished();
        }
        return;
    }
    auto curve = std::make_shared<Curve>();
    curve->request = std::move(request);
    curve->stop = std::move(stop);
    curve->ready = std::move(ready);
    curve->finished = std::move(finished);
    curve->pool = &pool;
    for (const int quality : curve->request.qualities) {
        curve->work.push_back(std::make_unique<QualityWork>());
        curve->work.back()->quality = quality;
    }
    const QSize size = curve->request.picture.size();
    if (size.width() < 8 || size.height() < 8) {
        QueueSmallPictureQualities(curve);
        return;
    }
    curve->dct = DctLayout(size, curve->request.settings.subsampling);
    curve->luma = LumaBlockLayout(size);
    const int mcuRows = curve->dct.McuRows();
    const int rowsPerTask = std::max(1, kRowsPerDctTask / curve->dct.McuHeight());
    const int tasks = (mcuRows + rowsPerTask - 1) / rowsPerTask;
    curve->dctTasksLeft = tasks;
    for (int task = 0; task < tasks; ++task) {
        const int first = task * rowsPerTask;
        pool.start([curve, first, end = std::min(mcuRows, first + rowsPerTask)] {
            DctTask(curve, first, end);
        });
    }
}

std::vector<std::optional<QualityFigures>>
ComputeCurve(const CurveRequest& request, QThreadPool& pool,
             const std::function<void(int done)>& progress, std::stop_token stop) {
    QMutex mutex;
    std::map<int, QualityFigures> points;
    // Shared with the last task, which may still be ending when the wait is over.
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> allEnded = ended->get_future();
    QueueCurve(
        request, pool, stop,
        [&](const QualityFigures& point) {
            const QMutexLocker lock(&mutex);
            points[point.quality] = point;
            if (progress) {
                progress(int(points.size()));
            }
        },
        [ended] { ended->set_value(); });
    allEnded.wait();
    std::vector<std::optional<QualityFigures>> curve;
    for (const int quality : request.qualities) {
        const auto found = points.find(quality);
        curve.push_back(found == points.end() ? std::nullopt : std::optional(found->second));
    }
    return curve;
}
