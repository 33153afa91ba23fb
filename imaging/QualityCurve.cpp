#include "QualityCurve.h"

#include "CurveTasks.h"
#include "Fidelity.h"
#include "JpegEncoder.h"
#include "LibjpegErrors.h"

#include <QMetaObject>

#include <cmath>
#include <cstring>

namespace {

// Reads a file from the pieces it was written in.
struct PartsSource {
    jpeg_source_mgr library{};
    std::vector<std::pair<const uchar*, size_t>> parts;
    size_t next = 0;

    static PartsSource& Of(j_decompress_ptr info) {
        return *reinterpret_cast<PartsSource*>(info->src);
    }
    static void Init(j_decompress_ptr info) { Of(info).next = 0; }
    static boolean Fill(j_decompress_ptr info) {
        static const JOCTET kEnd[] = {0xFF, JPEG_EOI};
        PartsSource& in = Of(info);
        if (in.next < in.parts.size()) {
            in.library.next_input_byte = in.parts[in.next].first;
            in.library.bytes_in_buffer = in.parts[in.next].second;
            ++in.next;
        } else {
            in.library.next_input_byte = kEnd; // never happens for a whole file
            in.library.bytes_in_buffer = 2;
        }
        return TRUE;
    }
    static void Skip(j_decompress_ptr info, long count) {
        PartsSource& in = Of(info);
        while (count > static_cast<long>(in.library.bytes_in_buffer)) {
            count -= static_cast<long>(in.library.bytes_in_buffer);
            Fill(info);
        }
        in.library.next_input_byte += count;
        in.library.bytes_in_buffer -= static_cast<size_t>(count);
    }
    static void Term(j_decompress_ptr) {}
};

// Decodes JPEG bytes row by row, as the round trip decodes them (accurate integer IDCT,
// smooth upsampling), and hands on each band of rows with the 8 rows below it that the
// SSIM windows read.
struct BandDecoder {
    jpeg_decompress_struct info{};
    LibjpegErrors errors;

    PartsSource source;

    BandDecoder() {
        errors.Install(info);
        jpeg_create_decompress(&info);
        source.library.init_source = PartsSource::Init;
        source.library.fill_input_buffer = PartsSource::Fill;
        source.library.skip_input_data = PartsSource::Skip;
        source.library.resync_to_restart = jpeg_resync_to_restart;
        source.library.term_source = PartsSource::Term;
        info.src = &source.library;
    }
    ~BandDecoder() { jpeg_destroy_decompress(&info); }

    // `band(top, rows)` is called for each band in order; `rows` holds the decoded picture
    // rows from `top` on. Only plain data lives in this frame, as longjmp may land here.
    bool Run(const JpegEncoder& file, QImage& rows, const std::function<bool(int top)>& band) {
        source.parts.clear();
        file.ForEachPart(
            [this](const uchar* part, size_t size) { source.parts.emplace_back(part, size); });
        if (setjmp(errors.jump)) {
            return false;
        }
        jpeg_read_header(&info, TRUE);
        info.out_color_space = kRgb32ColourSpace;
        info.dct_method = JDCT_ISLOW;
        jpeg_start_decompress(&info);
        const int height = static_cast<int>(info.output_height);
        int top = 0;    // picture row at rows' first line
        int filled = 0; // lines of rows holding decoded pixels
        while (top < height) {
            const int wanted = std::min(rows.height(), height - top);
            while (filled < wanted) {
                JSAMPROW line = rows.scanLine(filled);
                if (jpeg_read_scanlines(&info, &line, 1) != 1) {
                    return false;
                }
                ++filled;
            }
            if (!band(top)) {
                return false;
            }
            // The last rows read become the first of the next band.
            const int keep = std::max(0, filled - kFidelityBandRows);
            for (int i = 0; i < keep; ++i) {
                std::memcpy(rows.scanLine(i), rows.constScanLine(kFidelityBandRows + i),
                            static_cast<size_t>(rows.bytesPerLine()));
            }
            filled = keep;
            top += kFidelityBandRows;
        }
        jpeg_abort_decompress(&info);
        return true;
    }
};

} // namespace

std::optional<CurvePoint> ComputeCurvePoint(const QImage& picture, int quality,
                                            const JpegSettings& settings,
                                            const JpegMetadata& metadata,
                                            const std::function<bool()>& cancelled) {
    if (picture.format() != QImage::Format_RGB32 || cancelled()) {
        return std::nullopt;
    }
    CurvePoint point{quality};
    JpegEncoder coded;
    if (!coded.Encode(picture, picture.rect(), quality, settings, metadata, cancelled)) {
        return std::nullopt;
    }
    point.bytes = static_cast<qint64>(coded.Size());
    // The pixels only need the settings that decide them; the bytes just made serve when
    // those are the settings in use.
    const JpegSettings pixels = settings.SamePixels();
    if (pixels != settings &&
        !coded.Encode(picture, picture.rect(), quality, pixels, {}, cancelled)) {
        return std::nullopt;
    }
    if (cancelled()) {
        return std::nullopt;
    }
    if (picture.width() < 8 || picture.height() < 8) {
        // Windows cut to the picture: the whole copy is small.
        QImage copy(picture.size(), QImage::Format_RGB32);
        BandDecoder decoder;
        if (!decoder.Run(coded, copy, [](int) { return true; })) {
            return std::nullopt;
        }
        point.psnr = Psnr(picture, copy);
        point.ssim = Ssim(picture, copy);
        return point;
    }
    // A band and the rows its SSIM windows read below it, compared band by band in order,
    // as Psnr and Ssim sum them.
    QImage rows(picture.width(), std::min(picture.height(), kFidelityBandRows + 8),
                QImage::Format_RGB32);
    if (rows.isNull()) {
        return std::nullopt;
    }
    FidelitySums sums;
    BandDecoder decoder;
    const bool decoded = decoder.Run(coded, rows, [&](int top) {
        const int available = std::min(rows.height(), picture.height() - top);
        const QImage original(picture.constScanLine(top), picture.width(), available,
                              picture.bytesPerLine(), QImage::Format_RGB32);
        const QImage copy(rows.constBits(), rows.width(), available, rows.bytesPerLine(),
                          QImage::Format_RGB32);
        sums = sums + FidelityOfRows(original, copy, 0, std::min(kFidelityBandRows, available));
        return !cancelled();
    });
    if (!decoded) {
        return std::nullopt;
    }
    point.psnr = sums.Psnr();
    point.ssim = sums.Ssim();
    return point;
}

std::vector<int> CurveQualityOrder() {
    std::vector<int> order;
    for (int quality = 0; quality <= 100; quality += 10) {
        order.push_back(quality);
    }
    for (int quality = 1; quality <= 100; ++quality) {
        if (quality % 10 != 0) {
            order.push_back(quality);
        }
    }
    return order;
}

std::optional<int> HighestQualityWithin(const std::vector<CurvePoint>& curve, qint64 maxBytes) {
    std::optional<int> best;
    for (const CurvePoint& point : curve) {
        if (point.bytes <= maxBytes && (!best || point.quality > *best)) {
            best = point.quality;
        }
    }
    return best;
}

std::optional<int> LowestQualityReaching(const std::vector<CurvePoint>& curve, double minSsim) {
    std::optional<int> best;
    for (const CurvePoint& point : curve) {
        if (point.ssim >= minSsim && (!best || point.quality < *best)) {
            best = point.quality;
        }
    }
    return best;
}

QualityCurveJob::QualityCurveJob(QObject* parent)
    : QObject(parent), cancelled_(std::make_shared<std::atomic<bool>>(false)) {
    qRegisterMetaType<CurvePoint>();
    // Spare cores only: one stays for the window and the current quality's figures, and the
    // rest run only when nothing else wants them (SCHED_IDLE on Linux).
    pool_.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
    pool_.setThreadPriority(QThread::IdlePriority);
}

QualityCurveJob::~QualityCurveJob() {
    Cancel();
    Wait();
}

void QualityCurveJob::Start(const QImage& picture, const JpegSettings& settings,
                            const JpegMetadata& metadata, const std::vector<int>& qualities) {
    Cancel(); // the old picture's tasks stop within a block row
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    const int generation = ++generation_;
    QueueCurve({picture, settings, metadata, qualities}, pool_, cancelled_,
               [this, generation](const CurvePoint& point) {
                   // Queued to this object's thread; dropped if it has gone or started again
                   // since.
                   QMetaObject::invokeMethod(
                       this,
                       [this, generation, point] {
                           if (generation_ == generation) {
                               emit PointReady(point);
                           }
                       },
                       Qt::QueuedConnection);
               });
}

void QualityCurveJob::Cancel() {
    cancelled_->store(true);
    pool_.clear(); // the queued work never starts
}

void QualityCurveJob::Wait() {
    pool_.waitForDone();
}
