#pragma once

#include <QImage>
#include <QString>

// Largest picture the readers may allocate, in megabytes of decoded pixels. Qt's default
// (128 MB) refuses ordinary 40 MP photos; 512 MB lets 100 MP pictures in while still
// refusing a tiny file that claims gigapixels.
inline constexpr int kPictureAllocationLimitMB = 512;

// The widest or tallest picture a JPEG file can hold.
inline constexpr int kJpegMaxDimension = 65535;

// Reads the picture at `path` (PNG, JPEG, BMP or GIF, recognised by content whatever the
// extension says). EXIF orientation is applied and embedded colour profiles are ignored;
// an animated GIF gives its first frame. The result is RGB32 or ARGB32 (never indexed).
// A file that does not decode gives a null image (width and height 0).
QImage LoadPicture(const QString& path);

// The picture as the panel shows it and the encoder sees it: opaque RGB32, transparent
// parts composited onto white.
QImage FlattenOntoWhite(const QImage& picture);
