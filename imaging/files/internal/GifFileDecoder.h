#pragma once

#include <QByteArray>
#include <QImage>

#include "ReadProblem.h"

// Decodes the first frame of GIF file bytes with giflib into an ARGB32 picture the size of
// the file's canvas. Every pixel comes from the file: outside the frame, at the transparent
// index, and below where damaged or cut-short data ends, the canvas is transparent. Gives a
// null image for anything that is not a GIF with a frame, or breaks the picture size limit.
// `problem`, when given, says why there is no picture or that it is damaged.
QImage DecodeGifFile(const QByteArray& bytes, ReadProblem* problem = nullptr);
