#pragma once

#include <QColorSpace>
#include <QImage>

#include <array>

// How a picture's 8-bit samples become linear light in sRGB's primaries, as the measures take
// them: by the sRGB curve, or through the colour space its file describes (an ICC profile, a
// PNG's gAMA and cHRM): that space's curve for each channel, then its primaries onto sRGB's,
// with nothing clipped (colours outside sRGB have components below 0 or above 1).
class LinearLight {
public:
    explicit LinearLight(const QColorSpace& space = {}); // not valid: sRGB

    // One row of `width` pixels into three floats a pixel.
    void Row(const QRgb* row, int width, float* out) const;
    // Row `y` of an opaque RGB32 or RGB888 picture.
    void Row(const QImage& picture, int y, float* out) const;
    bool IsSrgb() const { return srgb_; }

private:
    template <typename Pixels> void RowOf(const Pixels& row, int width, float* out) const;
    // The curves and primaries of `space`; false when Qt cannot convert from it.
    bool Describe(const QColorSpace& space);

    std::array<std::array<float, 256>, 3> curves_{};
    std::array<float, 9> toSrgb_{}; // row by row: sRGB's red, green, blue from the space's
    bool srgb_ = true;
};

// The colour space of the copies this program makes of `picture`: the picture's own where the
// files written carry it (kProfileCarriedKey); sRGB (not valid) otherwise, as a file without
// a profile is read.
QColorSpace ColourOfCopies(const QImage& picture);
