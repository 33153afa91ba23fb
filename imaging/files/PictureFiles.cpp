#include "PictureFiles.h"

#include "DecoderMessages.h"
#include "GifFileDecoder.h"
#include "HeifFileDecoder.h"
#include "JpegFileDecoder.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QtEndian>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool LooksLikeJpeg(const QByteArray& bytes) {
    return bytes.size() >= 3 && static_cast<uchar>(bytes[0]) == 0xFF &&
           static_cast<uchar>(bytes[1]) == 0xD8 && static_cast<uchar>(bytes[2]) == 0xFF;
}

const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Calls `chunk(type, at, length)` for each chunk of PNG `bytes` (`at`: where the chunk
// starts) until it answers false. False when the bytes are no PNG or a chunk's length runs
// past the end.
bool ForEachPngChunk(const QByteArray& bytes,
                     const std::function<bool(QByteArrayView, qsizetype, quint32)>& chunk) {
    if (!bytes.startsWith(kPngSignature)) {
        return false;
    }
    for (qsizetype at = 8; at + 12 <= bytes.size();) {
        const quint32 length = qFromBigEndian<quint32>(bytes.constData() + at);
        if (length > static_cast<quint32>(bytes.size() - at - 12)) {
            return false;
        }
        if (!chunk(QByteArrayView(bytes.constData() + at + 4, 4), at, length)) {
            return true;
        }
        at += 12 + static_cast<qsizetype>(length);
    }
    return true;
}

// Whether a PNG carries an ICC profile (an iCCP chunk) ahead of its pixel data; Qt's colour
// space for one without is made up from other chunks and is no profile of the file's.
bool PngHasIccProfile(const QByteArray& bytes) {
    bool found = false;
    ForEachPngChunk(bytes, [&](QByteArrayView type, qsizetype, quint32) {
        found = type == "iCCP";
        return !found && type != "IDAT"; // the chunks' headers only, up to the pixel data
    });
    return found;
}

bool LooksLikeGif(const QByteArray& bytes) {
    return bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a");
}

// A 16-bit PNG whose transparency is one key colour (a tRNS chunk) is decoded wrongly by
// Qt 6.4's reader. Such files are read without the chunk, at 16 bits per sample, and the
// key colour is made transparent here, compared at full precision.
QImage ReadSixteenBitPngWithKeyColour(const QByteArray& bytes) {
    auto be16 = [&](qsizetype at) { return qFromBigEndian<quint16>(bytes.constData() + at); };
    int colourType = -1;
    bool sixteenBit = true;
    QByteArray withoutKey = kPngSignature;
    std::optional<std::array<quint16, 3>> key;
    const bool whole =
        ForEachPngChunk(bytes, [&](QByteArrayView type, qsizetype at, quint32 length) {
            if (type == "IHDR" && length >= 13) {
                sixteenBit = static_cast<uchar>(bytes[at + 8 + 8]) == 16;
                if (!sixteenBit) {
                    return false; // not 16-bit: Qt reads it right
                }
                colourType = static_cast<uchar>(bytes[at + 8 + 9]);
            } else if (type == "tRNS" && colourType == 0 && length == 2) {
                key = std::array<quint16, 3>{be16(at + 8), 0, 0};
            } else if (type == "tRNS" && colourType == 2 && length == 6) {
                key = std::array<quint16, 3>{be16(at + 8), be16(at + 10), be16(at + 12)};
            }
            if (type != "tRNS") {
                withoutKey += bytes.mid(at, 12 + length);
            }
            return true;
        });
    if (!whole || !sixteenBit) {
        return {};
    }
    if (!key) {
        return {};
    }
    QImage picture = QImage::fromData(withoutKey, "PNG");
    if (picture.isNull()) {
        return {};
    }
    const bool grey = colourType == 0;
    picture.convertTo(grey ? QImage::Format_Grayscale16 : QImage::Format_RGBA64);
    QImage keyed(picture.size(), QImage::Format_RGBA64);
    for (int y = 0; y < picture.height(); ++y) {
        const auto* greyRow = reinterpret_cast<const quint16*>(picture.constScanLine(y));
        const auto* colourRow = reinterpret_cast<const QRgba64*>(picture.constScanLine(y));
        auto* out = reinterpret_cast<QRgba64*>(keyed.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const QRgba64 p = grey ? QRgba64::fromRgba64(greyRow[x], greyRow[x], greyRow[x], 0xffff)
                                   : colourRow[x];
            const bool isKey =
                grey ? greyRow[x] == (*key)[0]
                     : p.red() == (*key)[0] && p.green() == (*key)[1] && p.blue() == (*key)[2];
            out[x] = isKey ? QRgba64::fromRgba64(0, 0, 0, 0) : p;
        }
    }
    return keyed;
}

bool LooksLikePng(const QByteArray& bytes) {
    return bytes.startsWith(kPngSignature);
}

bool LooksLikeBmp(const QByteArray& bytes) {
    return bytes.startsWith("BM");
}

// What a file the readers gave nothing for is: damaged when it starts as one of our formats,
// another picture format when its signature names one, and otherwise no picture.
// A format Qt's image-format plugins read (Debian's qt6-image-formats-plugins).
bool QtReads(const QString& format) {
    static const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    return (format == "TIFF" && formats.contains("tiff")) ||
           (format == "WebP" && formats.contains("webp"));
}

ReadProblem WhyNoPicture(const QByteArray& bytes, const QString& message) {
    if (LooksLikePng(bytes) || LooksLikeBmp(bytes) || LooksLikeJpeg(bytes) || LooksLikeGif(bytes)) {
        return ReadProblem::DamagedBy(message);
    }
    if (const QString format = OtherFormatOf(bytes); !format.isEmpty()) {
        if (QtReads(format)) {
            return ReadProblem::DamagedBy(message);
        }
        ReadProblem problem = ReadProblem::Of(ReadProblem::Kind::OtherFormat);
        problem.format = format;
        return problem;
    }
    return ReadProblem::Of(ReadProblem::Kind::NotAPicture);
}

// PNG and BMP through Qt's readers. Where the reader can write into a picture we hand
// it, that picture starts white (or palette entry 0), so pixels a damaged file never sets
// show a flat fill instead of whatever the memory held before.
QImage DecodeWithQt(const QByteArray& bytes, ReadProblem& problem) {
    QImageReader::setAllocationLimit(kPictureAllocationLimitMB);
    const DecoderMessages messages; // libpng's warnings become the damaged note
    if (QImage keyed = ReadSixteenBitPngWithKeyColour(bytes); !keyed.isNull()) {
        if (!messages.First().isEmpty()) {
            problem = ReadProblem::DamagedBy(messages.First());
        }
        return keyed;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // One reader asked for the size and then for the pixels reads the headers once.
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    // Top-down BMPs report a negative height.
    const QSize size(reader.size().width(), std::abs(reader.size().height()));
    const QImage::Format format = reader.imageFormat();
    if (reader.size().isValid() && !FitsPictureAllocationLimit(size)) {
        problem = ReadProblem::TooLarge(size);
        return {};
    }

    QImage picture;
    if (size.isValid() && format != QImage::Format_Invalid) {
        picture = QImage(size, format);
        picture.fill(picture.depth() >= 16 ? 0xffffffffu : 0u);
    }
    if (!reader.read(&picture)) {
        problem = WhyNoPicture(bytes, messages.First().isEmpty() ? reader.errorString()
                                                                 : messages.First());
        return {};
    }
    if (!messages.First().isEmpty()) {
        problem = ReadProblem::DamagedBy(messages.First());
    }
    return picture;
}

} // namespace

QString OtherFormatOf(const QByteArray& bytes) {
    // Signatures hold NUL bytes: their length is the literal's.
    auto at = [&]<size_t N>(qsizetype offset, const char(&text)[N]) {
        return bytes.mid(offset, qsizetype(N - 1)) == QByteArrayView(text, qsizetype(N - 1));
    };
    const QByteArray brand = bytes.mid(8, 4); // of an ISO media file ("....ftypheic")
    struct Signature {
        bool matches;
        const char* name;
    };
    const Signature signatures[] = {
        {at(0, "II*\0") || at(0, "MM\0*"), "TIFF"},
        {at(0, "RIFF") && at(8, "WEBP"), "WebP"},
        {at(4, "ftyp") && (brand == "avif" || brand == "avis"), "AVIF"},
        {at(4, "ftyp") && (brand.startsWith("hei") || brand.startsWith("hev") || brand == "mif1" ||
                           brand == "msf1"),
         "HEIC"},
        {at(0, "\xff\x0a") || at(0, "\0\0\0\x0cJXL \r\n\x87\n"), "JPEG XL"},
        {at(0, "\0\0\0\x0cjP  \r\n\x87\n") || at(0, "\xff\x4f\xff\x51"), "JPEG 2000"},
        {at(0, "8BPS"), "PSD"},
        {at(0, "%PDF-"), "PDF"},
        {at(0, "v/1\x01"), "OpenEXR"},
        {at(0, "qoif"), "QOI"},
        {at(0, "\0\0\1\0") && bytes.size() > 6, "ICO"},
        {at(0, "#?RADIANCE") || at(0, "#?RGBE"), "Radiance HDR"},
    };
    for (const Signature& signature : signatures) {
        if (signature.matches) {
            return QString::fromLatin1(signature.name);
        }
    }
    return {};
}

std::optional<FileIdentity> IdentifyFile(const QString& path) {
    struct stat info {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0 ||
        !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return FileIdentity{path, static_cast<qint64>(info.st_size),
                        static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 +
                            info.st_mtim.tv_nsec,
                        static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino)};
}

const QStringList& PictureNamePatterns() {
    static const QStringList patterns{"*.png",  "*.jpg",  "*.jpeg", "*.bmp",  "*.gif", "*.tif",
                                      "*.tiff", "*.webp", "*.heic", "*.heif", "*.avif"};
    return patterns;
}

bool SameFile(const QString& a, const QString& b) {
    const std::optional<FileIdentity> first = IdentifyFile(a);
    const std::optional<FileIdentity> second = IdentifyFile(b);
    return first && second && first->device == second->device && first->inode == second->inode;
}

ReadProblem ProblemOfPath(const QString& path) {
    struct stat info {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return ReadProblem::Of(errno == EACCES ? ReadProblem::Kind::CannotOpen
                                               : ReadProblem::Kind::NotFound);
    }
    if (!S_ISREG(info.st_mode)) {
        return ReadProblem::Of(ReadProblem::Kind::NotRegularFile);
    }
    if (::access(QFile::encodeName(path).constData(), R_OK) != 0) {
        return ReadProblem::Of(ReadProblem::Kind::CannotOpen);
    }
    return {};
}

QImage DecodePicture(const QByteArray& bytes, JpegMetadata* metadata, ReadProblem* problem) {
    JpegMetadata found;
    ReadProblem why;
    const QString other = OtherFormatOf(bytes);
    const bool heif = other == QLatin1String("HEIC") || other == QLatin1String("AVIF");
    QImage picture = LooksLikeJpeg(bytes)  ? DecodeJpegFile(bytes, &found, &why)
                     : LooksLikeGif(bytes) ? DecodeGifFile(bytes, &why)
                     : heif                ? DecodeHeifFile(bytes, &why)
                                           : DecodeWithQt(bytes, why);
    if (picture.isNull() && why.kind == ReadProblem::Kind::None) {
        why = WhyNoPicture(bytes, {});
    }
    if (problem) {
        *problem = why;
    }
    if (picture.isNull()) {
        return {};
    }
    if (found.iccProfile.isEmpty() && PngHasIccProfile(bytes)) {
        found.iccProfile = picture.colorSpace().iccProfile();
    }
    if (metadata) {
        *metadata = std::move(found);
    }
    // Pixels are shown as stored, with no colour management.
    picture.setColorSpace(QColorSpace());

    // Indexed and 16-bit pictures become 32-bit straight away, so nothing later draws
    // or encodes through a palette.
    const QImage::Format format =
        picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    if (picture.format() != format) {
        picture.convertTo(format);
    }
    return picture;
}

QImage LoadPicture(const QString& path, JpegMetadata* metadata, ReadProblem* problem) {
    ReadProblem ignored;
    ReadProblem& why = problem ? *problem : ignored;
    why = ProblemOfPath(path);
    if (why.kind != ReadProblem::Kind::None) {
        return {};
    }
    const std::optional<FileIdentity> identity = IdentifyFile(path);
    if (identity && identity->size > kMaxFileBytes) {
        why = ReadProblem::TooLargeFile(identity->size);
        return {};
    }
    QFile file(path);
    if (!identity || !file.open(QIODevice::ReadOnly)) {
        why =
            ReadProblem::Of(identity ? ReadProblem::Kind::CannotOpen : ReadProblem::Kind::NotFound);
        return {};
    }
    return DecodePicture(file.readAll(), metadata, &why);
}

PictureFile ReadPictureFile(const QString& path) {
    PictureFile file;
    file.identity = IdentifyFile(path);
    file.pixels = FlattenOntoWhite(LoadPicture(path, &file.metadata, &file.problem));
    if (!file.pixels.isNull()) {
        file.jpegQuality = EstimateJpegQuality(path); // nothing for other formats
    }
    return file;
}
