#pragma once

#include <QRgb>
#include <QSize>

#include <functional>
#include <stop_token>

// Rows [first, end) of the JPEG file in `bytes` exactly as the library decodes it (accurate
// integer IDCT, smooth upsampling), each given to `take(y, row)` (opaque RGB32, the file's
// width) in order, as soon as it is decoded; the rows above `first` are skipped, not converted.
// Only one row is held at a time. False when the file is not `picture` in size, the library
// fails (or the rows are not all there), or `stop` is requested.
bool DecodeJpegRows(const uchar* bytes, size_t size, QSize picture, int first, int end,
                    const std::function<void(int y, const QRgb* row)>& take,
                    std::stop_token stop = {});
