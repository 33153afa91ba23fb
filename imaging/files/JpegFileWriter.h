#pragma once

#include "JpegEncoder.h"
#include "JpegLossless.h"
#include "JpegSettings.h"

#include <QImage>
#include <QString>

// The outcome of writing a JPEG file.
struct JpegWriteResult {
    enum class Problem {
        None,
        IsFolder,   // a folder has the target's name
        CannotCode, // the picture cannot be coded as JPEG (wider or taller than 65500)
        NotRecoded, // the source of a lossless recoding is no JPEG the library reads (now)
        TooLarge,   // the source of a lossless recoding is larger than pictures may be: `size`
        CannotWrite // the system refused: `systemError` says why
    };
    bool written = false;
    qint64 bytes = 0; // the file's size when written
    Problem problem = Problem::None;
    int systemError = 0; // CannotWrite: the system's error number (errno)
    QSize size;          // TooLarge: the size the source's frame claims
};

// Encodes `picture` (opaque RGB32) at `quality` with `settings` and `metadata`, exactly as the
// figures measure it, and writes the bytes to `path` atomically: into a temporary file in the
// target's folder, flushed to disk, then renamed over the target (a symbolic link's target:
// the link stays). A failure leaves neither a partial file nor a changed one.
JpegWriteResult WriteJpegFile(const QString& path, const QImage& picture, int quality,
                              const JpegSettings& settings, const JpegMetadata& metadata);

// Writes the file `coder` made last (JpegEncoder.h) to `path` in the same atomic way.
JpegWriteResult WriteEncodedJpeg(const QString& path, const JpegEncoder& coder);

// Writes `bytes` (a JPEG made some other way, such as a lossless recoding) to `path` in the
// same atomic way.
JpegWriteResult WriteFileAtomically(const QString& path, const QByteArray& bytes);

// The JPEG file at `source` recoded without loss (JpegLossless.h) and written to `path` in the
// same atomic way; NotRecoded when `source` is no JPEG the library reads (or no longer there),
// TooLarge when its frame has more pixels than a picture read may (ReadProblem.h).
// `damage`, when given, receives the library's first warning or error about the source.
JpegWriteResult WriteLosslessRecoding(const QString& path, const QString& source,
                                      LosslessOptions options, QString* damage = nullptr);
