#pragma once

#include <QByteArray>
#include <QImage>

// Most progressive scans a JPEG file may have. Real files have about ten; a file with
// thousands costs minutes of decoding for nothing.
inline constexpr int kJpegMaxScans = 100;

// Decodes JPEG file bytes (greyscale, YCbCr, RGB, CMYK or YCCK) into RGB32 with libjpeg,
// within the picture allocation limit and the scan limit. A stream that turns out corrupt
// or truncated keeps the rows decoded before that point; the rest stays white. Gives a
// null image for anything that is not a JPEG or breaks a limit.
QImage DecodeJpegFile(const QByteArray& bytes);
