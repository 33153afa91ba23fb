#pragma once

#include <QByteArray>
#include <QImage>

#include "ReadProblem.h"

// Decodes the primary picture of HEIC or AVIF file bytes with libheif (and the decoders Debian
// builds it with) into an ARGB32 picture. Gives a null image for anything libheif cannot
// decode, or that breaks the picture size limit (checked before any pixel is decoded);
// `problem`, when given, says why there is no picture.
QImage DecodeHeifFile(const QByteArray& bytes, ReadProblem* problem = nullptr);
