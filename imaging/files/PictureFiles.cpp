#include "PictureFiles.h"

#include "DecoderMessages.h"
#include "FileNames.h"
#include "GifFileDecoder.h"
#include "HeifFileDecoder.h"
#include "JpegFileDecoder.h"
#include "PictureFormats.h"
#include "PngFileDecoder.h"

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

// The size a BMP's header claims, which Qt's reader does not report when it refuses it
// (50000 x 50000, say): invalid when the header is not there.
QSize BmpHeaderSize(const QByteArray& bytes) {
    if (bytes.size() < 26 || !bytes.startsWith("BM")) {
        return {};
    }
    const char* data = bytes.constData();
    const quint32 header = qFromLittleEndian<quint32>(data + 14);
    if (header == 12) { // the OS/2 core header: 16-bit sides
        return {qFromLittleEndian<quint16>(data + 18), qFromLittleEndian<quint16>(data + 20)};
    }
    if (header < 40) {
        return {};
    }
    // A negative height means top-down; INT_MIN has no positive side and is refused.
    const auto side = [](qint32 value) { return value == INT_MIN ? 0 : std::abs(value); };
    return {side(qFromLittleEndian<qint32>(data + 18)), side(qFromLittleEndian<qint32>(data + 22))};
}

// The first bytes of a file, enough to tell its format by (FormatOf) and to read a BMP's
// header.
constexpr qsizetype kHeadBytes = 4096;

// Whether Qt's readers are given the file: BMP and the plugins' formats, and whatever no
// reader of our own takes (Qt's readers tell formats by content).
bool ReadByQt(const PictureFormat* format) {
    const Reader reader = format ? format->reader : Reader::Qt;
    return reader != Reader::Libjpeg && reader != Reader::Libpng && reader != Reader::Giflib &&
           reader != Reader::Libheif;
}

// BMP and the plugins' formats through Qt's readers, which read `device` as they go; `head`
// is its first kHeadBytes (or all of it). Where the reader can write into a picture we hand
// it, that picture starts white (or palette entry 0), so pixels a damaged file never sets
// show a flat fill instead of whatever the memory held before.
QImage DecodeWithQt(QIODevice& device, const QByteArray& head, ReadProblem& problem) {
    QImageReader::setAllocationLimit(kPictureAllocationLimitMB);
    const DecoderMessages messages; // the readers' own words become the reason
    // One reader asked for the size and then for the pixels reads the headers once.
    QImageReader reader(&device);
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
        if (const QSize claimed = BmpHeaderSize(head);
            claimed.isValid() && !FitsPictureAllocationLimit(claimed)) {
            problem = ReadProblem::TooLarge(claimed);
            return {};
        }
        // The last message is the error that stopped the reader.
        problem =
            WhyNoPicture(head, messages.Last().isEmpty() ? reader.errorString() : messages.Last());
        return {};
    }
    // A reader that gave no size beforehand is held to the limit all the same.
    if (!FitsPictureAllocationLimit(picture.size())) {
        problem = ReadProblem::TooLarge(picture.size());
        return {};
    }
    if (!messages.First().isEmpty()) {
        problem = ReadProblem::DamagedBy(messages.First());
    }
    if (picture.isNull() && problem.kind == ReadProblem::Kind::None) {
        problem = WhyNoPicture(head, {});
    }
    return picture;
}

} // namespace

std::optional<FileIdentity> IdentifyFile(const QString& path) {
    struct stat info {};
    if (path.isEmpty() || ::stat(BytesOfName(path).constData(), &info) != 0 ||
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
    const QByteArray name = BytesOfName(path);
    if (path.isEmpty() || ::stat(name.constData(), &info) != 0) {
        if (errno == EACCES) {
            return ReadProblem::Of(ReadProblem::Kind::CannotOpen);
        }
        struct stat link {};
        return ReadProblem::Of(::lstat(name.constData(), &link) == 0 && S_ISLNK(link.st_mode)
                                   ? ReadProblem::Kind::BrokenLink
                                   : ReadProblem::Kind::NotFound);
    }
    if (!S_ISREG(info.st_mode)) {
        return ReadProblem::Of(ReadProblem::Kind::NotRegularFile);
    }
    if (::access(name.constData(), R_OK) != 0) {
        return ReadProblem::Of(ReadProblem::Kind::CannotOpen);
    }
    return {};
}

namespace {

// What every reader's picture becomes: `found` and `why` are what the reader said of it.
QImage Finished(QImage picture, bool jpeg, JpegMetadata& found, ReadProblem why,
                JpegMetadata* metadata, ReadProblem* problem) {
    if (problem) {
        *problem = why;
    }
    if (picture.isNull()) {
        return {};
    }
    // Pixels are shown and coded as stored, with no colour management; the colour space the
    // file describes goes with them for the measures (none: sRGB). A JPEG's is its profile.
    if (jpeg) {
        picture.setColorSpace(found.iccProfile.isEmpty()
                                  ? QColorSpace()
                                  : QColorSpace::fromIccProfile(found.iccProfile));
    }
    if (picture.colorSpace() == QColorSpace(QColorSpace::SRgb) || !picture.colorSpace().isValid()) {
        picture.setColorSpace(QColorSpace());
    } else if (!found.iccProfile.isEmpty()) {
        picture.setText(QString::fromLatin1(kProfileCarriedKey), QStringLiteral("yes"));
    }
    if (metadata) {
        *metadata = std::move(found);
    }

    // Indexed and 16-bit pictures become 32-bit straight away, so nothing later draws
    // or encodes through a palette.
    const QImage::Format format =
        picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    if (picture.format() != format) {
        picture.convertTo(format);
    }
    return picture;
}

// What Qt's readers make of `device` (whose first bytes are `head`), finished as every
// reader's picture is.
QImage DecodedByQt(QIODevice& device, const QByteArray& head, JpegMetadata* metadata,
                   ReadProblem* problem) {
    JpegMetadata none;
    ReadProblem why;
    QImage picture = DecodeWithQt(device, head, why);
    return Finished(std::move(picture), false, none, why, metadata, problem);
}

} // namespace

QImage DecodePicture(const QByteArray& bytes, JpegMetadata* metadata, ReadProblem* problem) {
    const PictureFormat* named = FormatOf(bytes);
    if (ReadByQt(named)) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        return DecodedByQt(buffer, bytes.left(kHeadBytes), metadata, problem);
    }
    JpegMetadata found;
    ReadProblem why;
    QImage picture = named->reader == Reader::Libjpeg ? DecodeJpegFile(bytes, &found, &why)
                     : named->reader == Reader::Libpng
                         ? DecodePngFile(bytes, &found.iccProfile, &why)
                     : named->reader == Reader::Giflib ? DecodeGifFile(bytes, &why)
                                                       : DecodeHeifFile(bytes, &why);
    if (picture.isNull() && why.kind == ReadProblem::Kind::None) {
        why = WhyNoPicture(bytes, {});
    }
    return Finished(std::move(picture), named->reader == Reader::Libjpeg, found, why, metadata,
                    problem);
}

namespace {

// The picture file at `path`, decoded, and `why` it is not (or is damaged). Qt's readers read
// the file as they go: a BMP holds its pixels unpacked, and a copy of it in memory would be
// as large as the picture. Our own readers take the file's bytes, kept in `bytes` when given.
QImage DecodePictureAt(const QString& path, JpegMetadata* metadata, ReadProblem& why,
                       QByteArray* bytes) {
    why = ProblemOfPath(path);
    if (why.kind != ReadProblem::Kind::None) {
        return {};
    }
    const std::optional<FileIdentity> identity = IdentifyFile(path);
    if (identity && identity->size > kMaxFileBytes) {
        why = ReadProblem::TooLargeFile(identity->size);
        return {};
    }
    const FileForReading file(path);
    const int error = identity ? file.Error() : ENOENT;
    if (error != 0) {
        why = ReadProblem::Of(error == ENOENT ? ReadProblem::Kind::NotFound
                                              : ReadProblem::Kind::CannotOpen);
        return {};
    }
    const QByteArray head = file.Head(kHeadBytes);
    if (!ReadByQt(FormatOf(head))) {
        FileBytes read = file.ReadAll();
        if (read.error != 0) {
            why = ReadProblem::Of(ReadProblem::Kind::CannotOpen);
            return {};
        }
        QImage picture = DecodePicture(read.bytes, metadata, &why);
        if (bytes) {
            *bytes = std::move(read.bytes);
        }
        return picture;
    }
    QFile device;
    if (!device.open(file.Descriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        why = ReadProblem::Of(ReadProblem::Kind::CannotOpen);
        return {};
    }
    return DecodedByQt(device, head, metadata, &why);
}

} // namespace

QImage LoadPicture(const QString& path, JpegMetadata* metadata, ReadProblem* problem) {
    ReadProblem ignored;
    return DecodePictureAt(path, metadata, problem ? *problem : ignored, nullptr);
}

PictureFile ReadPictureFile(const QString& path) {
    PictureFile file;
    file.identity = IdentifyFile(path);
    QByteArray bytes;
    file.pixels = FlattenOntoWhite(DecodePictureAt(path, &file.metadata, file.problem, &bytes));
    if (!file.pixels.isNull()) {
        file.jpegQuality = EstimateJpegQuality(bytes); // nothing for other formats
    }
    return file;
}
