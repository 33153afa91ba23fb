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
    std::array<bool, kQualities> exact{};           // a progressive size may be a bound below it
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
    void Record(int quality, CodedSize size, qint64 maxBytes) {
        bytes[size_t(quality)] = size.bytes;
        exact[size_t(quality)] = size.exact;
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
            const auto coding =
                PrepareQualityCoding(quality, settings, metadata, CodingUse::SizesOnly);
            const auto size = coding
                                  ? CodedFileBytes(dct, *coding, own.get_token(), &pool, maxBytes)
                                  : std::nullopt;
            const QMutexLocker lock(&measured.mutex);
            if (!size) {
                measured.failed = measured.failed || !own.stop_requested();
                return;
            }
            measured.Record(quality, *size, maxBytes);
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
    for (;;) {
        int smallest = kQualities - 1;
        for (int q = kQualities - 1; q >= 0; --q) {
            if (measured.bytes[size_t(q)] < measured.bytes[size_t(smallest)]) {
                smallest = q;
            }
        }
        if (measured.exact[size_t(smallest)]) {
            return SizeTargetFound{std::nullopt,
                                   QualityBytes{smallest, measured.bytes[size_t(smallest)]}};
        }
        const auto coding =
            PrepareQualityCoding(smallest, settings, metadata, CodingUse::SizesOnly);
        const auto size = coding ? CodedFileBytes(dct, *coding, stop, &pool) : std::nullopt;
        if (!size) {
            return std::nullopt;
        }
        measured.Record(smallest, *size, maxBytes);
    }
}
