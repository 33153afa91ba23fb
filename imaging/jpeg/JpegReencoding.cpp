/*
 * Encodes pictures as JPEG and decodes them again, to get the very pixels such a file would show.
 * JpegRoundTrip does one encode and decode in buffers it keeps. ReencodeAsJpeg runs it on a whole
 * picture, ExactJpegCopy on strips side by side, each widened by JpegEncodeRectFor so that its
 * pixels come out as in the whole picture. ExactJpegCopyRows makes such copies a few strips at a
 * time and hands on their rows in order. A JpegRoundTrip is never shared between strips, as its
 * result lies in its own buffer.
 */
#include "JpegReencoding.h"

#include "JpegLimits.h"
#include "OpaquePicture.h"
#include "TurboJpegHandles.h"
#include "WorkerPools.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Without the fast upsampling flag TurboJPEG smooths chroma across block borders, which is why
// JpegEncodeRectFor adds a margin.
constexpr int kDecodingFlags = TJFLAG_ACCURATEDCT;

// QImage::Format_RGB32 as TurboJPEG names it.
constexpr int kPixelFormat = kRgb32BytesAreBgrx ? TJPF_BGRX : TJPF_XRGB;

// Both helpers expect values of 0 or more: with a step of 16, 37 goes down to 32 and up to 48.
int RoundDown(int value, int step) {
    return value / step * step;
}
int RoundUp(int value, int step) {
    return (value + step - 1) / step * step;
}

} // namespace

const ImageEncoderList& InstalledImageEncoders() {
    static const ImageEncoderList encoders{{kTurboJpegEncoderClsid, QStringLiteral("image/jpeg")}};
    return encoders;
}

int EncoderClsidForMimeType(const QString& mimeType, QUuid& clsid,
                            const ImageEncoderList& encoders) {
    int result = -1;
    for (int j = 0; j < static_cast<int>(encoders.size()); ++j) {
        // The loop goes on after a match, so a later entry overwrites an earlier one.
        if (encoders[j].mimeType.compare(mimeType, Qt::CaseSensitive) == 0) {
            clsid = encoders[j].clsid;
            result = j;
        }
    }
    return result;
}

QImage ReencodeAsJpeg(QImage&& picture, quint32 quality, const ImageEncoderList& encoders) {
    QUuid clsid;
    // The index isn't needed: without a match `clsid` stays null and fails the comparison below.
    EncoderClsidForMimeType(QStringLiteral("image/jpeg"), clsid, encoders);
    // Taken over before any check, so the caller's picture is given up on failure too.
    QImage source = std::move(picture);
    if (clsid != kTurboJpegEncoderClsid || quality > 100) {
        return {};
    }
    source = FlattenOntoWhite(source);

    JpegRoundTrip roundTrip;
    if (!roundTrip.Encode(source, static_cast<int>(quality), source.rect())) {
        return {};
    }
    const QSize size = source.size();
    source = QImage(); // from here on only the encoded bytes exist
    if (!roundTrip.Decode(size)) {
        return {};
    }
    // The view only points into `roundTrip`, which ends with this function, so the pixels must be
    // copied out.
    return roundTrip.decodedView_.copy(); // the round trip's buffer goes with it
}

QRect JpegEncodeRectFor(const QRect& visible, const QSize& pictureSize, const QSize& mcu) {
    const QRect clipped = visible & QRect(QPoint(0, 0), pictureSize);
    if (clipped.isEmpty()) {
        return {};
    }
    // Works on one axis with `end` exclusive. Columns 100 to 149 of a picture 1000 wide, with a
    // step of 16, round out to 96 and 160, and one more MCU on each side makes 80 and 176.
    auto grow = [](int first, int end, int limit, int step) {
        first = RoundDown(first, step);
        if (first > 0) {
            first -= step;
        }
        end = RoundUp(end, step);
        // An end that reaches the picture's edge stays there, off the grid if need be: the last
        // MCU is then as incomplete as in the whole picture. If the picture were 155 wide, 160
        // would become 155.
        end = end >= limit ? limit : std::min(limit, end + step);
        return std::pair{first, end};
    };
    // QRect's right and bottom are the last pixel inside, hence the + 1 for an exclusive end.
    const auto [left, right] =
        grow(clipped.left(), clipped.right() + 1, pictureSize.width(), mcu.width());
    const auto [top, bottom] =
        grow(clipped.top(), clipped.bottom() + 1, pictureSize.height(), mcu.height());
    return QRect(left, top, right - left, bottom - top);
}

QImage ExactJpegCopy(const QImage& picture, int quality, const QRect& visible, QThreadPool& pool,
                     const JpegSettings& settings, std::stop_token stop) {
    constexpr int kStripRows = 256; // a multiple of the block grid
    if (visible.isEmpty() || !picture.rect().contains(visible) || !JpegCanCode(picture.size())) {
        return {};
    }
    QImage copy(visible.size(), QImage::Format_RGB32);
    if (copy.isNull()) {
        return {};
    }
    std::vector<int> tops;
    // Strips count from the top of `visible`, not from the grid; JpegEncodeRectFor aligns each one
    // later. Rows 10 to 609 give the tops 10, 266 and 522, the last strip having 88 rows.
    for (int top = visible.top(); top <= visible.bottom(); top += kStripRows) {
        tops.push_back(top);
    }
    // Each strip, coded with its own margin, decodes to exactly the whole picture's pixels.
    std::atomic<bool> failed = false;
    uchar* const rows = copy.bits(); // detached once, here, not by every strip
    const qsizetype stride = copy.bytesPerLine();
    ParallelFor(
        int(tops.size()),
        [&](int i) {
            const int top = tops[size_t(i)];
            // A stop counts as a failure, so the strips not yet begun return at once and the
            // half-filled copy is never handed out.
            if (failed || stop.stop_requested()) {
                failed = true;
                return;
            }
            const QRect strip(visible.left(), top, visible.width(),
                              std::min(kStripRows, visible.bottom() + 1 - top));
            const QRect encoded = JpegEncodeRectFor(strip, picture.size(), settings.McuSize());
            JpegRoundTrip coder;
            const QImage decoded = coder.RoundTrip(picture, quality, encoded, settings, stop);
            if (decoded.isNull()) {
                failed = true;
                return;
            }
            // Where the strip starts inside the larger decoded area: with a strip at column 100
            // and the encoded part at 80, 20 pixels or 80 bytes into each row.
            const QPoint from = strip.topLeft() - encoded.topLeft();
            for (int row = 0; row < strip.height(); ++row) {
                // Each strip writes rows of its own, so no lock is needed. The copy has to happen
                // here, as `decoded` lies in `coder`'s buffer.
                std::memcpy(rows + (top - visible.top() + row) * stride,
                            decoded.constScanLine(from.y() + row) + from.x() * 4,
                            static_cast<size_t>(strip.width()) * 4);
            }
        },
        pool);
    return failed ? QImage() : copy;
}

bool ExactJpegCopyRows(const QImage& picture, int quality, const JpegSettings& settings, int first,
                       int end, QThreadPool& pool, std::stop_token stop,
                       const std::function<void(int y, const QRgb* row)>& take) {
    // Strips of whole block rows, as many at a time as there are threads (eight at most).
    constexpr int kStripRows = 128, kMostStrips = 4;
    if (first < 0 || end > picture.height() || first >= end || !JpegCanCode(picture.size())) {
        return false;
    }
    // With at most 4 strips of 128 rows, no more than 512 finished rows are held at a time.
    const int group = std::clamp(WorkerThreads(), 1, kMostStrips);
    std::vector<QImage> strips(static_cast<size_t>(group));
    for (int top = first; top < end; top += group * kStripRows) {
        // Rounded up for a short last strip: 300 rows left with a group of 4 make 3 strips, the
        // last of 44 rows.
        const int count = std::min(group, (end - top + kStripRows - 1) / kStripRows);
        std::atomic<bool> failed = false;
        ParallelFor(
            count,
            [&](int i) {
                const int stripTop = top + i * kStripRows;
                const QRect strip(0, stripTop, picture.width(),
                                  std::min(kStripRows, end - stripTop));
                // 128 rows are fewer than ExactJpegCopy's own strip height, so each call codes a
                // single strip and needs no further threads.
                strips[size_t(i)] =
                    ExactJpegCopy(picture, quality, strip, CallingThreadOnly(), settings, stop);
                failed = failed || strips[size_t(i)].isNull();
            },
            pool);
        // Checked before any row of this group is given out. Rows of earlier groups have been
        // taken by then, so a caller that gets false may already hold part of the copy.
        if (failed || stop.stop_requested()) {
            return false;
        }
        for (int i = 0; i < count; ++i) {
            const QImage& strip = strips[size_t(i)];
            for (int row = 0; row < strip.height(); ++row) {
                // Called after the group's parallel part, on the thread that called this function,
                // so `take` sees rising rows and needs no locking against itself.
                take(top + i * kStripRows + row,
                     reinterpret_cast<const QRgb*>(strip.constScanLine(row)));
            }
        }
    }
    return true;
}

struct JpegRoundTrip::Decompressor {
    TjHandle handle = MakeDecompressor();
};

JpegRoundTrip::JpegRoundTrip() : decompressor_(std::make_unique<Decompressor>()) {}
// Defined here because the unique_ptr can only delete a Decompressor where that type is complete.
JpegRoundTrip::~JpegRoundTrip() = default;

QImage JpegRoundTrip::RoundTrip(const QImage& picture, int quality, const QRect& rect,
                                const JpegSettings& settings, std::stop_token stop) {
    // Optimised tables and progressive scans code the very same coefficients.
    if (!Encode(picture, quality, rect, settings.SamePixels(), {}, stop) || !Decode(rect.size())) {
        return {};
    }
    return decodedView_;
}

bool JpegRoundTrip::Encode(const QImage& picture, int quality, const QRect& rect,
                           const JpegSettings& settings, const JpegMetadata& metadata,
                           std::stop_token stop) {
    // A failed encode sets the size to 0, which Decode takes as nothing to decode; bytes of an
    // earlier call are thus never decoded by mistake.
    encodedSize_ =
        encoder_.Encode(picture, rect, quality, settings, metadata, stop) ? encoder_.Size() : 0;
    return encodedSize_ > 0;
}

bool JpegRoundTrip::Decode(const QSize& size) {
    // The old view goes first, as the buffer it points into may be freed or overwritten below.
    decodedView_ = QImage();
    if (!decompressor_->handle || encodedSize_ == 0) {
        return false;
    }
    const size_t bytes = static_cast<size_t>(size.width()) * 4 * static_cast<size_t>(size.height());
    if (decoded_.size() < bytes) {
        decoded_ = std::vector<uchar>(); // give the old buffer back before taking a larger one
        decoded_.resize(bytes);
    }
    // `size` must be that of the encoded rectangle. The row length is passed explicitly, since the
    // buffer may be larger than this picture needs.
    if (tjDecompress2(decompressor_->handle.get(), encoder_.Data(),
                      static_cast<unsigned long>(encodedSize_), decoded_.data(), size.width(),
                      size.width() * 4, size.height(), kPixelFormat, kDecodingFlags) != 0) {
        return false;
    }
    // Wraps the buffer without copying it, so the next Decode changes what this image shows.
    decodedView_ = QImage(decoded_.data(), size.width(), size.height(), size.width() * 4,
                          QImage::Format_RGB32);
    return true;
}
