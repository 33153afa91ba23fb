#pragma once

#include "JpegSettings.h"

#include <QImage>
#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One quality of the whole trade-off: the exact file size, and how far its decoded copy is
// from the picture (the same figures as QualityFigures gives for that quality).
struct CurvePoint {
    int quality = 0;
    qint64 bytes = 0;
    double psnr = 0; // dB, RGB
    double ssim = 0; // luma, 8x8 windows
};

// The point of `quality` for `picture` (opaque RGB32): one whole encode with `settings` and
// `metadata`, then a decode of those bytes whose rows are compared as they arrive, so no
// decoded copy of the whole picture is ever held. Nothing when the picture cannot be coded or
// `cancelled` answers true. The curve's tasks (CurveTasks.h) give the same points sharing
// the work of all qualities; this is the way for pictures under a window's size.
std::optional<CurvePoint> ComputeCurvePoint(const QImage& picture, int quality,
                                            const JpegSettings& settings,
                                            const JpegMetadata& metadata,
                                            const std::function<bool()>& cancelled);

// The order the qualities are computed in: the coarse curve first (0, 10, ..., 100), then
// the rest.
std::vector<int> CurveQualityOrder();

// The highest quality whose file is at most `maxBytes`, and the lowest whose SSIM is at least
// `minSsim`, among the computed points. Every point is checked: neither size nor SSIM is sure
// to grow with quality.
std::optional<int> HighestQualityWithin(const std::vector<CurvePoint>& curve, qint64 maxBytes);
std::optional<int> LowestQualityReaching(const std::vector<CurvePoint>& curve, double minSsim);

// Computes the whole curve of a picture on spare cores (all but one, at low priority), coarse
// points first, each spread over all of them, delivering each point as it is ready. Starting
// again or cancelling stops the work at once.
class QualityCurveJob : public QObject {
    Q_OBJECT
public:
    explicit QualityCurveJob(QObject* parent = nullptr);
    ~QualityCurveJob() override;

    void Start(const QImage& picture, const JpegSettings& settings, const JpegMetadata& metadata,
               const std::vector<int>& qualities = CurveQualityOrder());
    void Cancel();
    // Blocks until the running work has stopped or finished (for tests and the end).
    void Wait();

signals:
    // Delivered in the job's thread, from the newest Start only.
    void PointReady(const CurvePoint& point);

private:
    QThreadPool pool_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    int generation_ = 0;
};

Q_DECLARE_METATYPE(CurvePoint)
