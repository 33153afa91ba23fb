#pragma once

#include <QSize>
#include <QString>

// What went wrong with a picture file, as a value: the window and the command line put it into
// words, each in its own language. Nothing here is a sentence for a person; `message` is the
// decoder's own, as the library words it.
struct ReadProblem {
    enum class Kind {
        None,
        NotFound,       // no file at the path
        BrokenLink,     // a symbolic link to nothing: its target is missing, or links loop
        NotRegularFile, // a folder, a FIFO, a device or a socket
        CannotOpen,     // there, but not to be read (permissions)
        OtherFormat,    // a picture format this program does not read: `format`
        NotAPicture,    // no picture format at all
        TooLarge,       // `size` beyond MaxPicturePixels(), or `fileBytes` beyond kMaxFileBytes
        Damaged,        // the decoder's first `message`; the pixels hold what could be read
    };
    Kind kind = Kind::None;
    QString format;       // OtherFormat: "TIFF", "WebP", "HEIC", ...
    QSize size;           // TooLarge: the size the file claims
    qint64 fileBytes = 0; // TooLarge: the file's size, when that is what is too large
    QString message;      // Damaged

    bool operator==(const ReadProblem&) const = default;

    static ReadProblem Of(Kind kind) {
        ReadProblem problem;
        problem.kind = kind;
        return problem;
    }
    static ReadProblem DamagedBy(const QString& message) {
        ReadProblem problem = Of(Kind::Damaged);
        problem.message = message;
        return problem;
    }
    static ReadProblem TooLarge(const QSize& size) {
        ReadProblem problem = Of(Kind::TooLarge);
        problem.size = size;
        return problem;
    }
    static ReadProblem TooLargeFile(qint64 bytes) {
        ReadProblem problem = Of(Kind::TooLarge);
        problem.fileBytes = bytes;
        return problem;
    }
};

// Files larger than this are not read at all: no picture the readers accept needs more.
inline constexpr qint64 kMaxFileBytes = qint64(1) << 30;

// Largest picture the readers may allocate, in megabytes of decoded pixels. Qt's default
// (128 MB) refuses ordinary 40 MP photos; 512 MB lets 100 MP pictures in while still
// refusing a tiny file that claims gigapixels. The fuzz build keeps each input quick.
#ifdef JPEGQUALITY_FUZZ_BUILD
inline constexpr int kPictureAllocationLimitMB = 1;
#else
inline constexpr int kPictureAllocationLimitMB = 512;
#endif

// The most pixels a picture may have, at 4 bytes a pixel as it is kept.
inline constexpr qint64 MaxPicturePixels() {
    return qint64(kPictureAllocationLimitMB) * 1024 * 1024 / 4;
}

// Whether a picture of `size` may be decoded, at 4 bytes per pixel as it will be kept.
inline bool FitsPictureAllocationLimit(const QSize& size) {
    return size.width() > 0 && size.height() > 0 &&
           static_cast<qint64>(size.width()) * size.height() <= MaxPicturePixels();
}
