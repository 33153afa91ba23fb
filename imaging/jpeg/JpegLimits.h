#pragma once

#include <QSize>

// The widest or tallest picture the JPEG library codes: a little under the 16 bits the frame
// header gives each (libjpeg's JPEG_MAX_DIMENSION, kept clear of overflows).
inline constexpr int kJpegMaxDimension = 65500;

// Whether a picture of `size` can be coded as JPEG at all: not empty, and within the frame's
// limit both ways.
inline bool JpegCanCode(const QSize& size) {
    return size.width() > 0 && size.height() > 0 && size.width() <= kJpegMaxDimension &&
           size.height() <= kJpegMaxDimension;
}
