#include "JpegFileDecoder.h"

#include "Exif.h"
#include "JpegMarkers.h"
#include "Libjpeg.h"
#include "ReadProblem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using JpegMarker::kExif;
using JpegMarker::kIccProfile;

// libjpeg's decompressor reading one attempt at a file held in memory.
struct JpegReader {
    LibjpegDecompressor library;
    MemorySource input;

    explicit JpegReader(const QByteArray& bytes) {
        library.Info().mem->max_memory_to_use =
            static_cast<long>(kPictureAllocationLimitMB) * 1024 * 1024;
        input.SetBytes(reinterpret_cast<const uchar*>(bytes.constData()), size_t(bytes.size()));
    }
    jpeg_decompress_struct& Info() { return library.Info(); }
};

bool ReadHeader(JpegReader& reader) {
    return reader.library.Run([&](jpeg_decompress_struct& info) {
        reader.input.Attach(info);
        jpeg_save_markers(&info, kExif, 0xffff);
        jpeg_save_markers(&info, kIccProfile, 0xffff);
        jpeg_read_header(&info, TRUE);
    });
}

// CMYK as Adobe writes it (inverted) or plainly, to RGB32.
void CmykToRgb32(const uchar* cmyk, QRgb* out, int width, bool inverted) {
    for (int x = 0; x < width; ++x, cmyk += 4) {
        int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        }
        out[x] = qRgb(c * k / 255, m * k / 255, y * k / 255);
    }
}

struct Progress {
    int rows = 0;           // rows written into the picture
    int scansCompleted = 0; // whole scans read, for pictures of several scans
    bool failed = false;    // the library gave up
};

void ReadScans(jpeg_decompress_struct& info, QImage& picture, std::vector<uchar>& cmykRow,
               int scanLimit, volatile Progress& progress) {
    const bool buffered = jpeg_has_multiple_scans(&info);
    info.buffered_image = buffered ? TRUE : FALSE;
    jpeg_start_decompress(&info);
    if (buffered) {
        for (;;) {
            const int status = jpeg_consume_input(&info);
            if (status == JPEG_REACHED_EOI || status == JPEG_SUSPENDED) {
                break;
            }
            if (status == JPEG_SCAN_COMPLETED) {
                progress.scansCompleted = progress.scansCompleted + 1;
            }
            if (progress.scansCompleted >= scanLimit) {
                break;
            }
        }
        jpeg_start_output(&info, info.input_scan_number);
    }
    const bool cmyk = info.out_color_space == JCS_CMYK;
    const int height = static_cast<int>(info.output_height);
    while (progress.rows < height) {
        JSAMPROW row = cmyk ? cmykRow.data() : picture.scanLine(progress.rows);
        if (jpeg_read_scanlines(&info, &row, 1) != 1) {
            break;
        }
        if (cmyk) {
            CmykToRgb32(cmykRow.data(), reinterpret_cast<QRgb*>(picture.scanLine(progress.rows)),
                        picture.width(), info.saw_Adobe_marker);
        }
        progress.rows = progress.rows + 1;
    }
    // What follows the last row (trailing markers, a second frame) is not read.
}

// Reads the scan data into `picture`, with libjpeg's own recovery from corrupt or missing
// data. A picture of several scans (progressive) is read in buffered-image mode: at most
// `scanLimit` scans are read, then the picture they make is output.
void DecodeRows(JpegReader& reader, QImage& picture, std::vector<uchar>& cmykRow, int scanLimit,
                volatile Progress& progress) {
    progress.failed = !reader.library.Run([&](jpeg_decompress_struct& info) {
        ReadScans(info, picture, cmykRow, scanLimit, progress);
    });
}

// The first EXIF block among the saved markers, or nothing.
QByteArray ExifBlock(const jpeg_saved_marker_ptr markers) {
    for (jpeg_saved_marker_ptr marker = markers; marker; marker = marker->next) {
        const QByteArray data(reinterpret_cast<const char*>(marker->data),
                              static_cast<qsizetype>(marker->data_length));
        if (marker->marker == kExif && data.startsWith(QByteArray("Exif\0\0", 6))) {
            return data;
        }
    }
    return {};
}

// The embedded ICC profile, put together from its APP2 chunks, or nothing.
QByteArray IccProfile(JpegReader& reader) {
    JOCTET* profile = nullptr;
    unsigned int length = 0;
    bool found = false;
    if (!reader.library.Run([&](jpeg_decompress_struct& info) {
            found = jpeg_read_icc_profile(&info, &profile, &length);
        }) ||
        !found) {
        return {};
    }
    QByteArray bytes(reinterpret_cast<const char*>(profile), static_cast<qsizetype>(length));
    std::free(profile); // libjpeg gives it with malloc
    return bytes;
}

// Turns decoded pixels upright as EXIF orientation `orientation` says.
QImage Upright(QImage picture, int orientation) {
    switch (orientation) {
    case 2:
        return picture.mirrored(true, false);
    case 3:
        return picture.transformed(QTransform().rotate(180));
    case 4:
        return picture.mirrored(false, true);
    case 5:
        return picture.mirrored(false, true).transformed(QTransform().rotate(90));
    case 6:
        return picture.transformed(QTransform().rotate(90));
    case 7:
        return picture.mirrored(true, false).transformed(QTransform().rotate(90));
    case 8:
        return picture.transformed(QTransform().rotate(270));
    default:
        return picture;
    }
}

struct Attempt {
    QImage picture;
    Progress progress;
    QString message; // the error that stopped the library, else its first warning
    bool tooLarge = false;
    QSize size;
};

// One attempt at the file, reading at most `scanLimit` scans.
Attempt Decode(const QByteArray& bytes, int scanLimit, JpegMetadata* metadata) {
    Attempt attempt;
    JpegReader reader(bytes);
    if (!ReadHeader(reader)) {
        attempt.progress.failed = true;
        attempt.message = reader.library.FatalMessage();
        return attempt;
    }
    const int width = static_cast<int>(reader.Info().image_width);
    const int height = static_cast<int>(reader.Info().image_height);
    attempt.size = QSize(width, height);
    if (!FitsPictureAllocationLimit(attempt.size)) {
        attempt.tooLarge = true;
        return attempt;
    }
    // The markers are read before the scans: a failure there gives back the header's memory.
    const QByteArray exif = ExifBlock(reader.Info().marker_list);
    const QByteArray profile = metadata ? IccProfile(reader) : QByteArray();
    const bool cmyk =
        reader.Info().jpeg_color_space == JCS_CMYK || reader.Info().jpeg_color_space == JCS_YCCK;
    reader.Info().out_color_space = cmyk ? JCS_CMYK : kRgb32ColourSpace;
    reader.Info().dct_method = JDCT_ISLOW;

    QImage picture(width, height, QImage::Format_RGB32);
    if (picture.isNull()) {
        attempt.tooLarge = true;
        return attempt;
    }
    std::vector<uchar> cmykRow(cmyk ? static_cast<size_t>(width) * 4 : 0);
    volatile Progress progress;
    DecodeRows(reader, picture, cmykRow, scanLimit, progress);
    attempt.progress.rows = progress.rows;
    attempt.progress.scansCompleted = progress.scansCompleted;
    attempt.progress.failed = progress.failed;
    attempt.message =
        attempt.progress.failed ? reader.library.FatalMessage() : reader.library.FirstMessage();
    if (attempt.progress.rows == 0) {
        return attempt;
    }
    // Rows the stream never delivered show the panel's white, never stale memory.
    for (int y = attempt.progress.rows; y < height; ++y) {
        std::fill_n(reinterpret_cast<QRgb*>(picture.scanLine(y)), width, qRgb(255, 255, 255));
    }
    if (metadata) {
        *metadata = {profile, exif};
    }
    attempt.picture = Upright(std::move(picture), ExifOrientation(exif));
    return attempt;
}

} // namespace

QImage DecodeJpegFile(const QByteArray& bytes, JpegMetadata* metadata, ReadProblem* problem) {
    Attempt attempt = Decode(bytes, kJpegMaxScans, metadata);
    const QString message = attempt.message; // of the file as it is
    if (attempt.progress.failed && attempt.progress.scansCompleted > 0) {
        // The library gave up after a scan was read whole: the picture is what the scans read
        // whole make, as the file cut after the last of them decodes.
        const qint64 end = EndOfScanData(reinterpret_cast<const uchar*>(bytes.constData()),
                                         size_t(bytes.size()), attempt.progress.scansCompleted);
        if (end > 0) {
            const QByteArray cut = bytes.left(end) + QByteArray("\xff\xd9", 2);
            Attempt whole = Decode(cut, kJpegMaxScans, metadata);
            if (!whole.picture.isNull()) {
                attempt = std::move(whole);
            }
        }
    }
    if (problem) {
        if (attempt.tooLarge) {
            *problem = ReadProblem::TooLarge(attempt.size);
        } else if (!message.isEmpty() || attempt.progress.failed) {
            *problem = ReadProblem::DamagedBy(message);
        }
    }
    return attempt.picture;
}
