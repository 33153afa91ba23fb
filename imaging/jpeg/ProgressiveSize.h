#pragma once

#include "JpegSettings.h"
#include "PictureDct.h"
#include "QualityCoding.h"

#include <QThreadPool>

#include <optional>
#include <stop_token>

// The exact size of the progressive file the encoder writes with `coding` (the library's
// simple progression, each scan with Huffman tables optimised for it) for the shared blocks of
// a picture, without the file: each scan's symbols are counted as the library counts them, its
// tables made by the library from those counts, and its bits packed into bytes as the library
// packs them (a 0 after each 0xFF, the last byte filled with ones). All scans are coded
// together, in two passes over the blocks. With `pool`, pieces of rows are coded side by side
// on the calling thread and that pool's free ones. The first pass knows every bit but the 0s
// stuffed after bytes of 0xFF: when the file is larger than `within` bytes without them, that
// size (a bound below the exact one, not `exact`) is given without the second. Nothing when
// stopped, for settings that are not progressive, or when the library fails.
std::optional<CodedSize> ProgressiveFileBytes(const PictureDct& dct, const QualityCoding& coding,
                                              std::stop_token stop, QThreadPool* pool,
                                              qint64 within);
