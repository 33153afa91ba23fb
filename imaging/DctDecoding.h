#pragma once

#include "BaselineCoding.h"
#include "PictureDct.h"

#include <QImage>

// Decodes rows [firstRow, endRow) of a picture from its blocks quantised with `tables`,
// exactly as libjpeg-turbo decodes the file the encoder writes at that quality (accurate
// integer IDCT, smooth upsampling): the same pixels, without writing or reading the file.
// `out` (opaque RGB32, the picture's width, at least endRow - firstRow rows) receives them
// from its first row on.
//
// False when a sample falls outside the range in which the library's plain and vector code
// agree (they clip wildly wrong values differently): the caller then decodes the real file.
bool DecodeDctRows(const PictureDct& dct, const QualityTables& tables, int firstRow, int endRow,
                   QImage& out);
