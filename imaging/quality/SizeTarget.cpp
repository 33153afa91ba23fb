#include "SizeTarget.h"

#include "DctCoding.h"
#include "JpegLimits.h"
#include "PictureDct.h"
#include "WorkerPools.h"

#include <QMutex>
#include <QThreadPool>

#include <array>

namespace {

constexpr int kQualities = 101;

// What is known so far, guarded by `mutex`: each quality's size (for a progressive file too
// large, perhaps only a bound above the target), and the answer once it is sure.
struct Measured {
    QMutex mutex;
    std::array<qint64, kQualities> bytes;
    std::array<std::stop_source, kQualities> stops; // each quality's own, to drop those below
    int done = 0;
    int found = -1; // the highest quality within, every one above it measured
    bool failed = false;

    Measured() { bytes.fill(-1); }

    bool Wanted(int quality) {
        const QMutexLocker lock(&mutex);
        return !failed && found < quality;
    }
    // Records a size; once the highest within is sure, the qualities below it are stopped.
    void Record(int quality, qint64 size, qint64 maxBytes) {
        bytes[size_t(quality)] = size;
        for (int q = kQualities - 1; q >= 0 && bytes[size_t(q)] >= 0; --q) {
            if (bytes[size_t(q)] <= maxBytes) {
                found = q;
                for (int below = 0; below < q; ++below) {
                    stops[size_t(below)].request_stop();
                }
                return;
            }
        }
    }
};

} // namespace

std::optional<SizeTargetFound>
FindQualityWithin(const QImage& picture, const JpegSettings& settings, const JpegMetadata& metadata,
                  qint64 maxBytes, QThreadPool& pool, const std::function<void(int done)>& progress,
                  std::stop_token stop) {
    if (picture.format() != QImage::Format_RGB32 || !JpegCanCode(picture.size()) ||
        stop.stop_requested()) {
        return std::nullopt;
    }
    const PictureDct dct = WholePictureDct(picture, settings.subsampling, pool);
    Measured measured;
    const std::stop_callback stopAll(stop, [&measured] {
        for (std::stop_source& each : measured.stops) {
            each.request_stop();
        }
    });
    // The pool takes them in the order queued: from the top down.
    PoolTasks sizes(pool);
    for (int quality = kQualities - 1; quality >= 0; --quality) {
        sizes.Start([&, quality] {
            if (!measured.Wanted(quality)) {
                return;
            }
            const std::stop_source& own = measured.stops[size_t(quality)];
            // In pieces on the pool's free threads: the last qualities, and the one found,
            // whose file is packed whole, are not left to one thread while the rest wait.
            const auto bytes =
                CodedFileBytes(dct, quality, settings, metadata, own.get_token(), &pool, maxBytes);
            const QMutexLocker lock(&measured.mutex);
            if (!bytes) {
                measured.failed = measured.failed || !own.stop_requested();
                return;
            }
            measured.Record(quality, *bytes, maxBytes);
            if (progress) {
                progress(++measured.done);
            }
        });
    }
    sizes.Wait();
    if (stop.stop_requested() || measured.failed) {
        return std::nullopt;
    }
    if (measured.found >= 0) {
        return SizeTargetFound{QualityBytes{measured.found, measured.bytes[size_t(measured.found)]},
                               {}};
    }
    // Nothing fits: every size is known, a progressive one perhaps only as a bound below it.
    // The smallest of them is measured exactly until the smallest is exact.
    std::array<bool, kQualities> exact;
    exact.fill(!settings.progressive);
    for (;;) {
        int smallest = kQualities - 1;
        for (int q = kQualities - 1; q >= 0; --q) {
            if (measured.bytes[size_t(q)] < measured.bytes[size_t(smallest)]) {
                smallest = q;
            }
        }
        if (exact[size_t(smallest)]) {
            return SizeTargetFound{std::nullopt,
                                   QualityBytes{smallest, measured.bytes[size_t(smallest)]}};
        }
        const auto bytes = CodedFileBytes(dct, smallest, settings, metadata, stop, &pool);
        if (!bytes) {
            return std::nullopt;
        }
        measured.bytes[size_t(smallest)] = *bytes;
        exact[size_t(smallest)] = true;
    }
}
