#pragma once

#include "DisplaySize.h"

#include <QImage>
#include <QThreadPool>

#include <optional>
#include <stop_token>

// The perceptual score (PerceptualScore.h) of the JPEG file in `bytes`, as the library decodes
// it, against `picture` (opaque RGB32, the file's size), judged on `display`. Its rows are
// decoded as the score's bands ask for them, so the copy is never held whole (on a display that
// scales it, it is decoded whole and scaled small). Computed on the calling thread and the free
// ones of `pool`: each band decodes the file again from its top, skipping the rows above it, so
// a pool of few threads wastes least. Nothing when the file does not decode to the picture's
// size or `stop` is requested.
std::optional<double> ScoreOfJpegFile(const QImage& picture, const uchar* bytes, size_t size,
                                      DisplaySize display, QThreadPool& pool,
                                      std::stop_token stop = {});
