/*
 * Builds one 256-entry curve per channel and a 3x3 matrix when constructed, so that converting a
 * row takes only table lookups and, outside sRGB, nine multiplications a pixel. Describe() gets
 * both by letting Qt convert small probe images; if that fails, the constructor falls back to the
 * sRGB formula. Both Row() overloads then go through RowOf(), which reads either pixel layout
 * through a small adapter.
 */
#include "LinearLight.h"

#include "JpegSettings.h"

#include <cmath>

namespace {

// Each of `pixels` (floats, four a pixel) from `from` into `to`, unclipped.
QImage Converted(const QImage& pixels, const QColorSpace& from, const QColorSpace& to) {
    QImage image = pixels;
    // This only labels the samples with their space; the next call is what changes their values.
    image.setColorSpace(from);
    return image.convertedToColorSpace(to);
}

} // namespace

LinearLight::LinearLight(const QColorSpace& space) {
    // The order matters: Describe() runs only for a valid space other than sRGB, and fills the
    // tables as it goes. Whatever it left behind on failure is overwritten below.
    srgb_ = !space.isValid() || space == QColorSpace(QColorSpace::SRgb) || !Describe(space);
    if (srgb_) {
        for (int v = 0; v < 256; ++v) {
            const double c = v / 255.0;
            // Level 10 is 0.0392, on the straight part, and gives about 0.00304; level 11 is
            // 0.0431 and takes the power.
            const float linear =
                float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
            curves_[0][size_t(v)] = curves_[1][size_t(v)] = curves_[2][size_t(v)] = linear;
        }
        toSrgb_ = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    }
}

bool LinearLight::Describe(const QColorSpace& space) {
    // The curves: every level of grey into the same primaries made linear, channel by channel.
    QImage levels(256, 1, QImage::Format_RGBX32FPx4);
    for (int v = 0; v < 256; ++v) {
        levels.setPixelColor(v, 0, QColor::fromRgbF(v / 255.0f, v / 255.0f, v / 255.0f));
    }
    // With the primaries unchanged the channels do not mix, so one row of greys yields all three
    // curves.
    const QColorSpace linear = space.withTransferFunction(QColorSpace::TransferFunction::Linear);
    const QImage curves = Converted(levels, space, linear);
    if (curves.isNull() || curves.format() != QImage::Format_RGBX32FPx4) {
        return false; // a space Qt cannot convert from: read as sRGB
    }
    const auto* curve = reinterpret_cast<const float*>(curves.constScanLine(0));
    for (int v = 0; v < 256; ++v) {
        for (int c = 0; c < 3; ++c) {
            curves_[size_t(c)][size_t(v)] = curve[4 * v + c];
        }
    }
    // The primaries: each of the space's own, made linear, in sRGB's.
    QImage unit(3, 1, QImage::Format_RGBX32FPx4);
    unit.setPixelColor(0, 0, QColor::fromRgbF(1, 0, 0));
    unit.setPixelColor(1, 0, QColor::fromRgbF(0, 1, 0));
    unit.setPixelColor(2, 0, QColor::fromRgbF(0, 0, 1));
    const QImage columns = Converted(unit, linear, QColorSpace(QColorSpace::SRgbLinear));
    // The raw floats are read below, so any other format would be misread.
    if (columns.isNull() || columns.format() != QImage::Format_RGBX32FPx4) {
        return false;
    }
    const auto* column = reinterpret_cast<const float*>(columns.constScanLine(0));
    for (int from = 0; from < 3; ++from) {
        for (int to = 0; to < 3; ++to) {
            // Each probe pixel is a column of the matrix: pure red (from 0) fills entries 0, 3 and
            // 6.
            toSrgb_[size_t(3 * to + from)] = column[4 * from + to];
        }
    }
    return true;
}

namespace {

// A pixel's red, green and blue, whether the row is RGB32 or packed RGB888.
struct Rgb32Pixels {
    const QRgb* row;
    int Red(int x) const { return qRed(row[x]); }
    int Green(int x) const { return qGreen(row[x]); }
    int Blue(int x) const { return qBlue(row[x]); }
};
struct Rgb888Pixels {
    const uchar* row;
    int Red(int x) const { return row[3 * x]; }
    int Green(int x) const { return row[3 * x + 1]; }
    int Blue(int x) const { return row[3 * x + 2]; }
};

} // namespace

template <typename Pixels> void LinearLight::RowOf(const Pixels& row, int width, float* out) const {
    // The three curves are equal here and the matrix is the identity, so one table does and the
    // multiplication is skipped.
    if (srgb_) {
        const auto& curve = curves_[0];
        for (int x = 0; x < width; ++x) {
            out[3 * x] = curve[size_t(row.Red(x))];
            out[3 * x + 1] = curve[size_t(row.Green(x))];
            out[3 * x + 2] = curve[size_t(row.Blue(x))];
        }
        return;
    }
    const auto& m = toSrgb_;
    for (int x = 0; x < width; ++x) {
        const float r = curves_[0][size_t(row.Red(x))];
        const float g = curves_[1][size_t(row.Green(x))];
        const float b = curves_[2][size_t(row.Blue(x))];
        // Negative results are kept, as a colour outside sRGB's range needs them.
        out[3 * x] = m[0] * r + m[1] * g + m[2] * b;
        out[3 * x + 1] = m[3] * r + m[4] * g + m[5] * b;
        out[3 * x + 2] = m[6] * r + m[7] * g + m[8] * b;
    }
}

void LinearLight::Row(const QRgb* row, int width, float* out) const {
    RowOf(Rgb32Pixels{row}, width, out);
}

void LinearLight::Row(const QImage& picture, int y, float* out) const {
    // RGB888 has three bytes a pixel, so it cannot be read as QRgb; every other format is taken to
    // be 32-bit.
    if (picture.format() == QImage::Format_RGB888) {
        RowOf(Rgb888Pixels{picture.constScanLine(y)}, picture.width(), out);
    } else {
        Row(reinterpret_cast<const QRgb*>(picture.constScanLine(y)), picture.width(), out);
    }
}

QColorSpace ColourOfCopies(const QImage& picture) {
    // The invalid QColorSpace returned without the key makes LinearLight use the sRGB curve.
    return picture.text(QString::fromLatin1(kProfileCarriedKey)).isEmpty() ? QColorSpace()
                                                                           : picture.colorSpace();
}
