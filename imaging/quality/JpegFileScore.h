#pragma once

#include "Butteraugli.h"
#include "DisplaySize.h"
#include "PerceptualScore.h"

#include <QByteArray>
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

// The whole picture the library decodes from the JPEG file in `bytes`, which must be of
// `picture`'s size; a null picture when it is not, the library fails or `stop` is requested.
QImage DecodedJpegPicture(const uchar* bytes, size_t size, QSize picture,
                          std::stop_token stop = {});

// The JPEG file in `bytes` decoded whole into `copy` (`picture`'s size) on one of `pool`'s
// threads, while its perceptual score against `picture` (opaque RGB32), in `detail`, takes the
// rows as they come on the calling thread and the pool's other free ones (one after the other
// with a pool of no threads). The caller must not be one of `pool`'s threads. Nothing, and a null
// copy, when the file does not decode to the picture's size or `stop` is requested.
std::optional<PerceptualScore> ScoreWhileDecoding(const QImage& picture, const QByteArray& bytes,
                                                  QThreadPool& pool, ScoreDetail detail,
                                                  QImage& copy, std::stop_token stop = {});

// Butteraugli's figures (Butteraugli.h) of the JPEG file in `bytes`, as the library decodes it,
// against `picture`, both as `display` shows them. Nothing when it does not decode to the
// picture's size or `stop` is requested.
std::optional<ButteraugliFigures> ButteraugliOfJpegFile(const QImage& picture,
                                                        const QByteArray& bytes,
                                                        DisplaySize display, QThreadPool& pool,
                                                        std::stop_token stop = {});
