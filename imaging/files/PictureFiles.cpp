#include "PictureFiles.h"

#include "DecoderMessages.h"
#include "GifFileDecoder.h"
#include "HeifFileDecoder.h"
#include "JpegFileDecoder.h"
#include "PictureFormats.h"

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

using Reader = PictureFormat::Reader;

// Whether Qt's image-format plugins that read `format` are installed.
bool QtPluginReads(const PictureFormat& format) {
    static const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    return formats.contains(QByteArray(format.name).toLower());
}

// What a file the readers gave nothing for is: damaged when it starts as a format read here,
// another picture format when its signature names one, and otherwise no picture.
ReadProblem WhyNoPicture(const QByteArray& bytes, const QString& message) {
    const PictureFormat* format = FormatOf(bytes);
    if (!format) {
        return ReadProblem::Of(ReadProblem::Kind::NotAPicture);
    }
    if (!format->Read() || (format->reader == Reader::QtPlugin && !QtPluginReads(*format))) {
        ReadProblem problem = ReadProblem::Of(ReadProblem::Kind::OtherFormat);
        problem.format = QString::fromLatin1(format->name);
        return problem;
    }
    return ReadProblem::DamagedBy(message);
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
    // Whatever no reader of our own takes goes to Qt's, which tell formats by content.
    const PictureFormat* named = FormatOf(bytes);
    const Reader reader = named ? named->reader : Reader::Qt;
    QImage picture = reader == Reader::Libjpeg   ? DecodeJpegFile(bytes, &found, &why)
                     : reader == Reader::Giflib  ? DecodeGifFile(bytes, &why)
                     : reader == Reader::Libheif ? DecodeHeifFile(bytes, &why)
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

namespace {

// The bytes of the picture file at `path`; nothing, and `why`, when they are not to be read.
std::optional<QByteArray> ReadPictureBytes(const QString& path, ReadProblem& why) {
    why = ProblemOfPath(path);
    if (why.kind != ReadProblem::Kind::None) {
        return std::nullopt;
    }
    const std::optional<FileIdentity> identity = IdentifyFile(path);
    if (identity && identity->size > kMaxFileBytes) {
        why = ReadProblem::TooLargeFile(identity->size);
        return std::nullopt;
    }
    QFile file(path);
    if (!identity || !file.open(QIODevice::ReadOnly)) {
        why =
            ReadProblem::Of(identity ? ReadProblem::Kind::CannotOpen : ReadProblem::Kind::NotFound);
        return std::nullopt;
    }
    return file.readAll();
}

} // namespace

QImage LoadPicture(const QString& path, JpegMetadata* metadata, ReadProblem* problem) {
    ReadProblem ignored;
    ReadProblem& why = problem ? *problem : ignored;
    const std::optional<QByteArray> bytes = ReadPictureBytes(path, why);
    return bytes ? DecodePicture(*bytes, metadata, &why) : QImage();
}

PictureFile ReadPictureFile(const QString& path) {
    PictureFile file;
    file.identity = IdentifyFile(path);
    const std::optional<QByteArray> bytes = ReadPictureBytes(path, file.problem);
    if (!bytes) {
        return file;
    }
    file.pixels = FlattenOntoWhite(DecodePicture(*bytes, &file.metadata, &file.problem));
    if (!file.pixels.isNull()) {
        file.jpegQuality = EstimateJpegQuality(*bytes); // nothing for other formats
    }
    return file;
}
