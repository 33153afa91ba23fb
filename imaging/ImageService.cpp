#include "ImageService.h"

#include "JpegFileDecoder.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QPainter>

#include <sys/stat.h>

namespace {

// Files larger than this are not read at all: no picture the readers accept needs more.
constexpr qint64 kMaxFileBytes = qint64(1) << 30;

bool LooksLikeJpeg(const QByteArray& bytes) {
    return bytes.size() >= 3 && static_cast<uchar>(bytes[0]) == 0xFF &&
           static_cast<uchar>(bytes[1]) == 0xD8 && static_cast<uchar>(bytes[2]) == 0xFF;
}

bool FitsAllocationLimit(const QSize& size) {
    return size.width() > 0 && size.height() > 0 &&
           static_cast<qint64>(size.width()) * size.height() * 4 <=
               static_cast<qint64>(kPictureAllocationLimitMB) * 1024 * 1024;
}

// EXIF orientation as Qt reads it from the file's header, applied to decoded pixels.
QImage Upright(QImage picture, QImageIOHandler::Transformations transformation) {
    if (transformation & QImageIOHandler::TransformationMirror) {
        picture.mirror(true, false);
    }
    if (transformation & QImageIOHandler::TransformationFlip) {
        picture.mirror(false, true);
    }
    if (transformation & QImageIOHandler::TransformationRotate90) {
        picture = picture.transformed(QTransform().rotate(90));
    }
    return picture;
}

QImage DecodeJpeg(const QByteArray& bytes) {
    QImage picture = DecodeJpegFile(bytes);
    if (picture.isNull()) {
        return {};
    }
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader header(&buffer, "jpeg");
    return Upright(std::move(picture), header.transformation());
}

// PNG, BMP and GIF through Qt's readers. Where the reader can write into a picture we hand
// it, that picture starts white (or palette entry 0), so pixels a damaged file never sets
// show a flat fill instead of whatever the memory held before.
QImage DecodeWithQt(const QByteArray& bytes) {
    QImageReader::setAllocationLimit(kPictureAllocationLimitMB);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader probe(&buffer);
    probe.setDecideFormatFromContent(true);
    // Top-down BMPs report a negative height.
    const QSize size(probe.size().width(), std::abs(probe.size().height()));
    const QImage::Format format = probe.imageFormat();
    if (probe.size().isValid() && !FitsAllocationLimit(size)) {
        return {};
    }

    QImage picture;
    if (size.isValid() && format != QImage::Format_Invalid) {
        picture = QImage(size, format);
        picture.fill(picture.depth() >= 16 ? 0xffffffffu : 0u);
    }
    buffer.seek(0);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    if (!reader.read(&picture)) {
        return {};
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

QImage DecodePicture(const QByteArray& bytes) {
    QImage picture = LooksLikeJpeg(bytes) ? DecodeJpeg(bytes) : DecodeWithQt(bytes);
    if (picture.isNull()) {
        return {};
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

QImage LoadPicture(const QString& path) {
    const std::optional<FileIdentity> identity = IdentifyFile(path);
    if (!identity || identity->size > kMaxFileBytes) {
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return DecodePicture(file.readAll());
}

QImage FlattenOntoWhite(const QImage& picture) {
    if (picture.isNull() || picture.format() == QImage::Format_RGB32) {
        return picture;
    }
    if (!picture.hasAlphaChannel()) {
        return picture.convertToFormat(QImage::Format_RGB32);
    }
    QImage flat(picture.size(), QImage::Format_RGB32);
    if (flat.isNull()) {
        return {};
    }
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, picture);
    return flat;
}

PictureFile ReadPictureFile(const QString& path) {
    PictureFile file;
    file.identity = IdentifyFile(path);
    if (file.identity) {
        file.pixels = FlattenOntoWhite(LoadPicture(path));
    }
    return file;
}
