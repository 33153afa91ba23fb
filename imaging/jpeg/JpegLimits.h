#pragma once

#include <QSize>

// The widest or tallest picture a JPEG file can hold: its frame header gives each in 16 bits.
inline constexpr int kJpegMaxDimension = 65535;

// Whether a picture of `size` can be coded as JPEG at all: not empty, and within the frame's
// limit both ways.
inline bool JpegCanCode(const QSize& size) {
    return size.width() > 0 && size.height() > 0 && size.width() <= kJpegMaxDimension &&
           size.height() <= kJpegMaxDimension;
}
