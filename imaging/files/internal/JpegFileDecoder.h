#pragma once

#include <QByteArray>
#include <QImage>

#include "JpegSettings.h"
#include "ReadProblem.h"

// Most progressive scans a JPEG file may have. Real files have about ten; a file with
// thousands costs minutes of decoding for nothing.
inline constexpr int kJpegMaxScans = 100;

// Decodes JPEG file bytes (greyscale, YCbCr, RGB, CMYK or YCCK) into RGB32 with libjpeg,
// within the picture allocation limit, and turns it upright as its EXIF orientation says.
// Damaged or truncated data gives exactly what libjpeg's own recovery gives (as its `djpeg`
// writes it: accurate integer IDCT, smooth upsampling, the flat grey of missing blocks).
// A progressive file shows the picture of its first `kJpegMaxScans` scans at most. When the
// library gives up, the rows output before stay and the rest is white; when that happens
// after a progressive file's first scan (inside a later one, or in the markers between), the
// picture is the one the scans read whole before it make: what the file cut after the last of
// them, with an end marker, decodes to.
// Gives a null image for anything that is not a JPEG, breaks a limit, or decodes to nothing.
// `metadata`, when given, receives the file's ICC profile and EXIF block; `problem`, why there
// is no picture or that it is damaged (with the library's first message).
QImage DecodeJpegFile(const QByteArray& bytes, JpegMetadata* metadata = nullptr,
                      ReadProblem* problem = nullptr);
