#pragma once

#include "JpegQualityEstimate.h"
#include "JpegSettings.h"
#include "OpaquePicture.h"
#include "PictureFormats.h"
#include "ReadProblem.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

// What tells one version of a file from another: a file changed on disk or replaced by
// another one gets a different identity.
struct FileIdentity {
    QString path;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at `path` (links followed); nothing for a missing file,
// a folder, or a FIFO, device or socket, which are never read.
std::optional<FileIdentity> IdentifyFile(const QString& path);

// What stands in the way of reading `path` before its bytes are looked at: none, not found,
// not a regular file, or not to be opened.
ReadProblem ProblemOfPath(const QString& path);

// The same file, whatever the paths say (links, "..", another name for it).
bool SameFile(const QString& a, const QString& b);

// Reads the picture at `path` (any format PictureFormats.h reads, recognised by content
// whatever the extension says). EXIF orientation is applied and embedded colour profiles are
// ignored; an animated GIF gives its first frame. The result is RGB32 or ARGB32 (never indexed).
// Anything that is not a regular file holding a picture gives a null image (0 x 0).
// `metadata`, when given, receives the colour profile and (JPEG) EXIF block the file carries,
// and `problem` why there is no picture, or that the one given is damaged. The decoders'
// own messages are never printed: they become the problem's message.
QImage LoadPicture(const QString& path, JpegMetadata* metadata = nullptr,
                   ReadProblem* problem = nullptr);

// The same for a file's bytes already in memory.
QImage DecodePicture(const QByteArray& bytes, JpegMetadata* metadata = nullptr,
                     ReadProblem* problem = nullptr);

// A picture file as read for showing: the file's identity just before it was read, its
// pixels flattened onto white (null when the file did not decode), what a JPEG saved from it
// may carry, and what went wrong reading it.
struct PictureFile {
    std::optional<FileIdentity> identity;
    QImage pixels;
    JpegMetadata metadata;
    ReadProblem problem;
    std::optional<QualityEstimate> jpegQuality; // a JPEG's: the quality it was made at
};
PictureFile ReadPictureFile(const QString& path);
