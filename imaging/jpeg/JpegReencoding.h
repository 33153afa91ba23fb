#pragma once

#include "JpegEncoder.h"
#include "JpegSettings.h"

#include <QImage>

#include <QRect>
#include <QString>
#include <QThreadPool>
#include <QUuid>
#include <functional>

#include <memory>
#include <stop_token>
#include <vector>

// One installed image encoder: its identifier and the MIME type it writes.
struct ImageEncoderInfo {
    QUuid clsid;
    QString mimeType;
};
using ImageEncoderList = std::vector<ImageEncoderInfo>;

// Identifier of the JPEG encoder this program carries (libjpeg-turbo).
inline const QUuid kTurboJpegEncoderClsid{"{2d64c516-d54e-4026-ad93-48b5ad263b2e}"};

// The encoders available to ReencodeAsJpeg, in list order.
const ImageEncoderList& InstalledImageEncoders();

// Index of the encoder whose MIME type equals `mimeType` exactly (case-sensitive, whole
// string), writing its identifier to `clsid`. When several match, the last one wins.
// Returns -1 and leaves `clsid` untouched when none matches.
int EncoderClsidForMimeType(const QString& mimeType, QUuid& clsid,
                            const ImageEncoderList& encoders = InstalledImageEncoders());

// Encodes `picture` as JPEG at `quality` in memory, lets go of `picture`, then decodes
// exactly those bytes. Returns the decoded picture (RGB32), or a null image when there is
// no JPEG encoder, the picture is empty or too large for JPEG, or the coding fails.
QImage ReencodeAsJpeg(QImage&& picture, quint32 quality,
                      const ImageEncoderList& encoders = InstalledImageEncoders());

// The part of a picture that must be encoded so that decoding it reproduces every pixel of
// `visible` exactly as encoding the whole picture would: `visible` grown out to the MCU grid
// (`mcu`: 16x16 for 4:2:0, 16x8 for 4:2:2, 8x8 for 4:4:4 and grey), plus one MCU of context
// on each side that is not a picture edge (the decoder's chroma upsampling reads
// neighbouring blocks).
QRect JpegEncodeRectFor(const QRect& visible, const QSize& pictureSize,
                        const QSize& mcu = QSize(16, 16));

// The pixels of `visible` (inside `picture`, opaque RGB32) exactly as a JPEG encoding of the
// whole picture at `quality` with `settings` decodes them, coded as strips of rows on the
// calling thread and the free ones of `pool` (ParallelFor). Null when the picture cannot be
// coded or `stop` is requested.
QImage ExactJpegCopy(const QImage& picture, int quality, const QRect& visible, QThreadPool& pool,
                     const JpegSettings& settings = {}, std::stop_token stop = {});

// The rows [first, end) of the whole picture's exact copy (as ExactJpegCopy makes it), each
// given to `take(y, row)` in order: a few strips at a time are coded side by side, so that the
// copy is never held whole. False when the picture cannot be coded, `stop` is requested or
// `take` is not called for every row.
bool ExactJpegCopyRows(const QImage& picture, int quality, const JpegSettings& settings, int first,
                       int end, QThreadPool& pool, std::stop_token stop,
                       const std::function<void(int y, const QRgb* row)>& take);

// A JPEG encode + decode (accurate integer DCT, smooth upsampling; by default baseline, 4:2:0,
// standard tables), keeping its library handles and buffers from one call to the next so
// that repeated round trips allocate nothing.
class JpegRoundTrip {
public:
    JpegRoundTrip();
    ~JpegRoundTrip();

    // Encodes `rect` of `picture` (opaque RGB32) as a JPEG of its own and decodes it.
    // Returns the decoded pixels of `rect`, or a null image on failure. The result lies in
    // this object's own buffer, reused by every call: it is valid until the next call or the
    // object's end (copy it to keep it). Only the settings that change pixels are used.
    QImage RoundTrip(const QImage& picture, int quality, const QRect& rect,
                     const JpegSettings& settings = {}, std::stop_token stop = {});
    QImage RoundTrip(const QImage& picture, int quality) {
        return RoundTrip(picture, quality, picture.rect());
    }

    // Encodes `rect` of `picture` only, with exactly these settings and metadata.
    bool Encode(const QImage& picture, int quality, const QRect& rect,
                const JpegSettings& settings = {}, const JpegMetadata& metadata = {},
                std::stop_token stop = {});

    // Size in bytes of the JPEG written by the last successful RoundTrip or Encode.
    qsizetype EncodedSize() const { return static_cast<qsizetype>(encodedSize_); }

private:
    friend QImage ReencodeAsJpeg(QImage&&, quint32, const ImageEncoderList&);

    bool Decode(const QSize& size);

    struct Decompressor; // TurboJPEG's, kept out of this header
    JpegEncoder encoder_;
    std::unique_ptr<Decompressor> decompressor_;
    size_t encodedSize_ = 0;
    std::vector<uchar> decoded_; // grows to the largest picture decoded, then stays
    QImage decodedView_;
};
