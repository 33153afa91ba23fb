#pragma once

#include "JpegSettings.h"
#include "PictureDct.h"
#include "QualityCoding.h"

#include <QImage>
#include <QThreadPool>

#include <functional>
#include <limits>
#include <optional>
#include <stop_token>

// libjpeg's own coder run on the shared blocks of a picture, quantised as they are asked for,
// so that each quality needs neither the encoder's front end again nor a whole file in
// memory. Each takes the quality's set-up (QualityCoding.h), made once for all its sizes and
// strips, and looks at `stop` every block row.

// The size of the file the encoder writes with `coding`: the library's entropy coder codes the
// blocks (optimised and progressive coding included) into a counter; a progressive file's size
// is counted without the encoder (ProgressiveSize.h), in pieces of rows side by side on
// `pieces` when given, and, once known to be larger than `within`, may be given as the bound
// below it that ProgressiveFileBytes says (not `exact`). Nothing when stopped or when the
// library fails.
std::optional<CodedSize> CodedFileBytes(const PictureDct& dct, const QualityCoding& coding,
                                        std::stop_token stop, QThreadPool* pieces = nullptr,
                                        qint64 within = std::numeric_limits<qint64>::max());

// Rows [firstRow, endRow) of the picture exactly as the library decodes the file written with
// `coding` (accurate integer IDCT, smooth upsampling), into the first rows of `out` (opaque
// RGB32, the picture's width). The library decodes a strip holding those rows and a block row
// of context on each side, from a header with no entropy-coded data: it reads the blocks
// themselves from `dct`. False when stopped or when the library fails.
bool DecodeDctRows(const PictureDct& dct, const QualityCoding& coding, int firstRow, int endRow,
                   QImage& out, std::stop_token stop);
// The same, each row written where `target(y)` says (opaque RGB32, the picture's width), so
// that the rows can be used as they come; a null target stops the decoding.
bool DecodeDctRows(const PictureDct& dct, const QualityCoding& coding, int firstRow, int endRow,
                   const std::function<uchar*(int y)>& target, std::stop_token stop);

// The whole copy with `coding`, decoded as DecodeDctRows decodes it, in strips on the calling
// thread and the free ones of `pool`. A null picture when stopped or when the library fails.
QImage DecodeDctPicture(const PictureDct& dct, const QualityCoding& coding, std::stop_token stop,
                        QThreadPool& pool);
