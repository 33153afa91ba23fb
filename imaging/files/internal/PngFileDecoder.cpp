#include "PngFileDecoder.h"

#include <QColorSpace>

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// What one decode keeps beyond a longjmp out of libpng: nothing here is a local of the
// function that calls setjmp.
struct PngRead {
    const QByteArray* bytes = nullptr;
    qsizetype at = 0;
    QString error;   // the error that stopped libpng
    QString warning; // its first warning
    QImage picture;
    std::vector<png_bytep> rows;
    QSize claimed;      // the size the header says, when too large
    QColorSpace colour; // what the file says its samples mean
};

void Fail(png_structp png, png_const_charp message) {
    auto* read = static_cast<PngRead*>(png_get_error_ptr(png));
    read->error = QString::fromUtf8(message);
    png_longjmp(png, 1);
}

void Warn(png_structp png, png_const_charp message) {
    auto* read = static_cast<PngRead*>(png_get_error_ptr(png));
    if (read->warning.isEmpty()) {
        read->warning = QString::fromUtf8(message);
    }
}

void ReadBytes(png_structp png, png_bytep into, size_t length) {
    auto* read = static_cast<PngRead*>(png_get_io_ptr(png));
    if (qsizetype(length) > read->bytes->size() - read->at) {
        png_error(png, "Read Error"); // the file ends here
    }
    std::memcpy(into, read->bytes->constData() + read->at, length);
    read->at += qsizetype(length);
}

struct PngHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngHandles() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// What the file says its samples mean: an embedded profile, or a gAMA curve on cHRM's or sRGB's
// primaries; nothing for sRGB itself (an sRGB chunk, or no description).
QColorSpace DescribedColour(png_structp png, png_infop info, const QByteArray* iccProfile) {
    if (iccProfile && !iccProfile->isEmpty()) {
        return QColorSpace::fromIccProfile(*iccProfile);
    }
    double gamma = 0;
    if (png_get_valid(png, info, PNG_INFO_sRGB) || !png_get_valid(png, info, PNG_INFO_gAMA) ||
        !png_get_gAMA(png, info, &gamma) || !(gamma > 0.01 && gamma < 100)) {
        return {};
    }
    const float exponent = float(1 / gamma); // the file's gamma encodes: light is value^(1/gamma)
    double wx = 0, wy = 0, rx = 0, ry = 0, gx = 0, gy = 0, bx = 0, by = 0;
    QColorSpace described =
        png_get_valid(png, info, PNG_INFO_cHRM) &&
                png_get_cHRM(png, info, &wx, &wy, &rx, &ry, &gx, &gy, &bx, &by)
            ? QColorSpace(QPointF(wx, wy), QPointF(rx, ry), QPointF(gx, gy), QPointF(bx, by),
                          QColorSpace::TransferFunction::Gamma, exponent)
            : QColorSpace(QColorSpace::Primaries::SRgb, exponent);
    return described.isValid() ? described : QColorSpace();
}

// The decode itself, between setjmp and libpng's longjmp: false when libpng stopped.
bool Decode(png_structp png, png_infop info, PngRead& read, QByteArray* iccProfile) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const QSize size(int(std::min<png_uint_32>(width, INT_MAX)),
                     int(std::min<png_uint_32>(height, INT_MAX)));
    if (!FitsPictureAllocationLimit(size)) {
        read.claimed = size;
        return false;
    }
    if (iccProfile && png_get_valid(png, info, PNG_INFO_iCCP)) {
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(png, info, &name, &compression, &profile, &length)) {
            *iccProfile = QByteArray(reinterpret_cast<const char*>(profile), qsizetype(length));
        }
    }
    read.colour = DescribedColour(png, info, iccProfile);
    const bool sixteen = png_get_bit_depth(png, info) == 16;
    const int type = png_get_color_type(png, info);
    const bool alpha = (type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    png_set_expand(png); // palette to RGB, grey to 8 bits, the key colour to alpha
    png_set_gray_to_rgb(png);
    if (sixteen) {
        png_set_swap(png); // Qt's 64-bit formats hold native-endian samples: R, G, B, A
        png_set_filler(png, 0xffff, PNG_FILLER_AFTER);
    } else {
        png_set_bgr(png); // ARGB32 / RGB32 words are B, G, R, A bytes in memory
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const QImage::Format format = sixteen ? (alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64)
                                          : (alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    read.picture = QImage(int(width), int(height), format);
    if (read.picture.isNull() ||
        png_get_rowbytes(png, info) != size_t(read.picture.bytesPerLine())) {
        read.picture = QImage();
        return false;
    }
    read.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        read.rows[y] = read.picture.scanLine(int(y));
    }
    png_read_image(png, read.rows.data());
    return true;
}

} // namespace

QImage DecodePngFile(const QByteArray& bytes, QByteArray* iccProfile, ReadProblem* problem) {
    PngRead read;
    read.bytes = &bytes;
    PngHandles handles;
    handles.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, Fail, Warn);
    if (handles.png) {
        handles.info = png_create_info_struct(handles.png);
    }
    if (!handles.info) {
        return {};
    }
    png_set_read_fn(handles.png, &read, ReadBytes);
    const bool whole = Decode(handles.png, handles.info, read, iccProfile);
    ReadProblem why;
    if (!read.claimed.isEmpty()) {
        why = ReadProblem::TooLarge(read.claimed);
    } else if (!whole) {
        why = ReadProblem::DamagedBy(read.error);
    } else if (!read.warning.isEmpty()) {
        why = ReadProblem::DamagedBy(read.warning);
    }
    if (problem) {
        *problem = why;
    }
    if (!whole) {
        return {};
    }
    read.picture.setColorSpace(read.colour);
    return read.picture;
}
