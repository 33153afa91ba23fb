/*
 * Measures how visibly a copy differs from its original by handing both to libjxl as packed 8-bit
 * RGB and running the library's parallel work on the caller's QThreadPool. ComputeButteraugli sets
 * the runner and the settings on the API object first, because the compute call works from them,
 * then reads the figures out of the result object. Both library objects sit in unique_ptrs, so
 * early returns release them too. Failures come back as nullopt, not as partial figures.
 */
#include "Butteraugli.h"

#include "WorkerPools.h"

#include <jxl/butteraugli.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

struct ApiDeleter {
    void operator()(JxlButteraugliApi* api) const { JxlButteraugliApiDestroy(api); }
};
struct ResultDeleter {
    void operator()(JxlButteraugliResult* result) const { JxlButteraugliResultDestroy(result); }
};

// The library's work split over the pool: each of `threads` items takes the next values of the
// range until none is left; the item's index is the thread number the library keeps state by.
JxlParallelRetCode RunOnPool(void* pool, void* opaque, JxlParallelRunInit init,
                             JxlParallelRunFunction run, uint32_t start, uint32_t end) {
    // An empty range is a success without init or run being called. The test also keeps the
    // unsigned end - start below from wrapping.
    if (start >= end) {
        return 0;
    }
    auto& threads = *static_cast<QThreadPool*>(pool);
    // One item for each pool thread and one for the calling thread, but no more than there are
    // values: with 8 pool threads, a range of 3 gives 3 items and a range of 100 gives 9.
    const int count = int(std::min<uint32_t>(end - start, uint32_t(threads.maxThreadCount() + 1)));
    // init has to come before any run: it tells the library how many thread numbers to expect, and
    // those passed below stay within [0, count).
    if (init(opaque, size_t(count)) != 0) {
        return JXL_PARALLEL_RET_RUNNER_ERROR;
    }
    std::atomic<uint32_t> next{start};
    ParallelFor(
        count,
        [&](int thread) {
            // The atomic increment hands each value to exactly one item, so a slow value holds up
            // only the item that took it.
            for (uint32_t value = next++; value < end; value = next++) {
                run(opaque, value, size_t(thread));
            }
        },
        threads);
    return 0;
}

// Opaque RGB32 as the library's 8-bit RGB, row after row.
std::vector<uchar> RgbBytes(const QImage& picture) {
    // QImage pads its rows to multiples of 4 bytes, so they are copied one by one: a row 5 pixels
    // wide takes 16 bytes in the image but 15 in the vector.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    std::vector<uchar> bytes(size_t(rgb.width()) * size_t(rgb.height()) * 3);
    for (int y = 0; y < rgb.height(); ++y) {
        std::copy_n(rgb.constScanLine(y), size_t(rgb.width()) * 3,
                    bytes.data() + size_t(y) * size_t(rgb.width()) * 3);
    }
    return bytes;
}

} // namespace

std::optional<ButteraugliFigures> ComputeButteraugli(const QImage& original, const QImage& copy,
                                                     QThreadPool& pool, bool withMap) {
    // The library is given one width and height for both buffers, so the sizes must match. A null
    // copy fails here too, as its size differs from that of a real original.
    if (original.isNull() || original.size() != copy.size()) {
        return std::nullopt;
    }
    const std::unique_ptr<JxlButteraugliApi, ApiDeleter> api(JxlButteraugliApiCreate(nullptr));
    if (!api) {
        return std::nullopt;
    }
    JxlButteraugliApiSetParallelRunner(api.get(), RunOnPool, &pool);
    // The settings of the library's own butteraugli_main, whose figures people quote: a screen of
    // 80 nits, and its weighting of the higher frequencies.
    JxlButteraugliApiSetIntensityTarget(api.get(), 80.0f);
    JxlButteraugliApiSetHFAsymmetry(api.get(), 0.8f);
    const std::vector<uchar> a = RgbBytes(original), b = RgbBytes(copy);
    // Three channels, and an alignment of 0: no padding between rows, which is how RgbBytes lays
    // them out.
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    const std::unique_ptr<JxlButteraugliResult, ResultDeleter> result(
        JxlButteraugliCompute(api.get(), uint32_t(original.width()), uint32_t(original.height()),
                              &format, a.data(), a.size(), &format, b.data(), b.size()));
    if (!result) {
        return std::nullopt;
    }
    ButteraugliFigures figures;
    figures.maxDistance = JxlButteraugliResultGetMaxDistance(result.get());
    figures.norm3 = JxlButteraugliResultGetDistance(result.get(), 3.0f);
    figures.width = original.width();
    figures.height = original.height();
    if (withMap) {
        const float* map = nullptr;
        uint32_t stride = 0;
        // The map belongs to the result object, which goes when this function returns, so the
        // distances are copied out.
        JxlButteraugliResultGetDistmap(result.get(), &map, &stride);
        if (!map) {
            return std::nullopt;
        }
        figures.distances.resize(size_t(figures.width) * size_t(figures.height));
        for (int y = 0; y < figures.height; ++y) {
            // The stride counts floats, not bytes, and may exceed the width; copying row by row
            // leaves the padding behind.
            std::copy_n(map + size_t(y) * stride, size_t(figures.width),
                        figures.distances.data() + size_t(y) * size_t(figures.width));
        }
    }
    return figures;
}
