/*
 * Scales a picture down to the width of a display by averaging areas in linear light, and maps
 * rectangles of the scaled picture back to the original. SeenOn takes its size from SeenSize and
 * works out the spans of both sides once with AreaSpans; the parallel items then share these
 * read-only. For each output row, the input rows it covers are made linear, averaged across and
 * added up by AddRow, and only the finished sum is encoded to bytes. FromSeen goes the other way,
 * for coordinates only.
 */
#include "DisplaySize.h"

#include "LinearLight.h"
#include "WorkerPools.h"

#include <QColorSpace>

#include <cmath>
#include <vector>

namespace {

// One output pixel's share of the input along one side: inputs [first, first + weights.size()).
struct Span {
    int first = 0;
    std::vector<float> weights; // summing to 1
};

// The spans of `out` pixels averaging `in` pixels: each covers in/out of them, its partly
// covered ends weighed by how much of them it covers.
std::vector<Span> AreaSpans(int in, int out) {
    // Averaging 3 pixels into 2 gives a step of 1.5: output 0 covers [0, 1.5) with weights 2/3 and
    // 1/3 from input 0, output 1 covers [1.5, 3) with weights 1/3 and 2/3 from input 1.
    std::vector<Span> spans(static_cast<size_t>(out));
    const double step = double(in) / out;
    for (int i = 0; i < out; ++i) {
        // The cap matters for the last span: (i + 1) * step can round to just above `in`, which
        // would add an input pixel past the edge.
        const double start = i * step, end = std::min(double(in), (i + 1) * step);
        Span& span = spans[size_t(i)];
        span.first = int(std::floor(start));
        for (int x = span.first; x < end; ++x) {
            const double covered = std::min(end, x + 1.0) - std::max(start, double(x));
            span.weights.push_back(float(covered / step));
        }
    }
    return spans;
}

// The sRGB transfer curve, linear near black and a power above: 0.5 becomes about 0.735 and so
// byte 188. The clamp takes up sums that rounding has pushed slightly past 1.
int ByteOfLinear(float linear) {
    const double c = std::clamp(double(linear), 0.0, 1.0);
    const double encoded = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
    return int(std::lround(encoded * 255));
}

// A row of linear RGB (three floats a pixel) averaged across, three floats an output pixel,
// added into `sum` with `weight`.
void AddRow(const float* linear, const std::vector<Span>& across, float weight, float* sum) {
    // Adds without clearing, so the caller zeroes `sum` before the first row of a span. The
    // weights down and across each sum to 1, so a flat colour keeps its value.
    for (const Span& span : across) {
        float r = 0, g = 0, b = 0;
        for (size_t i = 0; i < span.weights.size(); ++i) {
            const float* pixel = linear + 3 * size_t(span.first + int(i));
            const float w = span.weights[i];
            r += w * pixel[0];
            g += w * pixel[1];
            b += w * pixel[2];
        }
        sum[0] += weight * r;
        sum[1] += weight * g;
        sum[2] += weight * b;
        sum += 3;
    }
}

} // namespace

QSize SeenSize(QSize picture, DisplaySize display) {
    if (!display.Scales(picture)) {
        return picture;
    }
    const double height = double(picture.height()) * display.width / picture.width();
    // 4000x3000 on a 1170 display gives 877.5, rounded to 878 rows. A 10000x2 strip would round to
    // 0, hence the minimum of 1.
    return {display.width, std::max(1, int(std::lround(height)))};
}

QImage SeenOn(const QImage& picture, DisplaySize display, QThreadPool& pool) {
    // The rows are read as QRgb below, so a picture in another format comes back unscaled.
    if (!display.Scales(picture.size()) || picture.format() != QImage::Format_RGB32) {
        return picture;
    }
    const QSize size = SeenSize(picture.size(), display);
    const std::vector<Span> across = AreaSpans(picture.width(), size.width());
    const std::vector<Span> down = AreaSpans(picture.height(), size.height());
    QImage seen(size, QImage::Format_RGB32);
    constexpr int kRowsPerItem = 16;
    // The item count rounds up: 878 rows make 55 items, the last with 14 rows.
    ParallelFor(
        (size.height() + kRowsPerItem - 1) / kRowsPerItem,
        [&](int item) {
            // The converter and the buffers are made within the item, so threads share no scratch
            // memory.
            const LinearLight srgb; // the pixels as sRGB, as they are shown
            std::vector<float> sum(size_t(size.width()) * 3);
            std::vector<float> linear(size_t(picture.width()) * 3);
            const int end = std::min(size.height(), (item + 1) * kRowsPerItem);
            for (int y = item * kRowsPerItem; y < end; ++y) {
                std::fill(sum.begin(), sum.end(), 0.0f);
                const Span& rows = down[size_t(y)];
                for (size_t i = 0; i < rows.weights.size(); ++i) {
                    srgb.Row(
                        reinterpret_cast<const QRgb*>(picture.constScanLine(rows.first + int(i))),
                        picture.width(), linear.data());
                    AddRow(linear.data(), across, rows.weights[i], sum.data());
                }
                // scanLine detaches an image that is shared, so `seen` must have no second copy
                // while the items write. Each item fills only its own rows.
                auto* out = reinterpret_cast<QRgb*>(seen.scanLine(y));
                for (int x = 0; x < size.width(); ++x) {
                    const float* rgb = &sum[size_t(x) * 3];
                    out[x] = qRgb(ByteOfLinear(rgb[0]), ByteOfLinear(rgb[1]), ByteOfLinear(rgb[2]));
                }
            }
        },
        pool);
    // What the picture's file says of its colours goes with it (LinearLight.h).
    seen.setColorSpace(picture.colorSpace());
    for (const QString& key : picture.textKeys()) {
        seen.setText(key, picture.text(key));
    }
    return seen;
}

QRect FromSeen(QRect seen, QSize seenSize, QSize picture) {
    // The empty check also guards the divisions below against a zero side.
    if (seenSize == picture || seenSize.isEmpty()) {
        return seen;
    }
    const double sx = double(picture.width()) / seenSize.width();
    const double sy = double(picture.height()) / seenSize.height();
    // Rounds outward, so that partly covered pixels are included: with 3 pixels seen as 2, seen
    // pixel 1 spans 1.5 to 3 and maps to pixels 1 and 2.
    const QPoint topLeft(int(std::floor(seen.left() * sx)), int(std::floor(seen.top() * sy)));
    // QRect's right and bottom are the last pixels inside, so 1 is added to get the exclusive end
    // and taken off again when the rectangle is built.
    const QPoint end(int(std::ceil((seen.right() + 1) * sx)),
                     int(std::ceil((seen.bottom() + 1) * sy)));
    return QRect(topLeft, end - QPoint(1, 1)).intersected(QRect({0, 0}, picture));
}
