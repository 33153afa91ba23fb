#pragma once

#include "ReadProblem.h"

#include <QByteArray>
#include <QImage>

// Decodes PNG file bytes with libpng, every sample as stored (no gamma or colour conversion):
// ARGB32 or RGB32, or RGBA64 / RGBX64 for 16-bit files; palettes, grey and key-colour
// transparency expanded. `iccProfile` receives an iCCP chunk's profile; the picture's colour
// space is what the file describes: that profile, or a gAMA chunk's curve (with cHRM's
// primaries, sRGB's without), or none (sRGB, as an sRGB chunk or no chunk says). A file that breaks
// off or fails a check gives a null image, and `problem` says why in libpng's words (the error that
// stopped it; a warning about a picture still read makes it "damaged"). libpng never prints
// anything.
QImage DecodePngFile(const QByteArray& bytes, QByteArray* iccProfile, ReadProblem* problem);
