#pragma once

#include <QByteArray>

// An APP1 EXIF block: "Exif\0\0" followed by TIFF data.

// Its orientation (1..8), or 1 when it has none or is not EXIF.
int ExifOrientation(const QByteArray& exif);

// The block with its orientation set to 1 (the pixels were turned upright when read);
// unchanged when it has none.
QByteArray ExifWithUprightOrientation(QByteArray exif);
