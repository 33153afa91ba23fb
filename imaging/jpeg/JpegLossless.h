#pragma once

#include <QByteArray>
#include <QSize>

#include <optional>

// A JPEG made smaller without any loss: its quantised coefficients copied as they are, coded
// again with Huffman tables made for them (and, if asked, in progressive scans). The pixels
// decode exactly as the source's; the bytes are those `jpegtran -copy none|all -optimize
// [-progressive]` writes.
struct LosslessOptions {
    bool progressive = false;
    bool keepMetadata = false; // every APPn and COM marker of the source ("-copy all")
    qint64 maxPixels = 0;      // a larger frame is refused before its coefficients are read; 0: any
};

// Nothing when `source` is no JPEG the library reads, or when its frame is larger than
// `options.maxPixels`: then `refused`, when given, receives the frame's size. `damage`, when
// given, receives the library's first warning or error about the source (empty: none).
std::optional<QByteArray> RecodeJpegLosslessly(const QByteArray& source,
                                               const LosslessOptions& options,
                                               QSize* refused = nullptr, QString* damage = nullptr);
