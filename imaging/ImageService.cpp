#include "ImageService.h"

#include "TurboJpegHandles.h"

#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QPainter>

#include <sys/stat.h>

namespace {

bool LooksLikeJpeg(const QByteArray& bytes) {
    return bytes.size() >= 3 && static_cast<uchar>(bytes[0]) == 0xFF &&
           static_cast<uchar>(bytes[1]) == 0xD8 && static_cast<uchar>(bytes[2]) == 0xFF;
}

bool FitsAllocationLimit(int width, int height) {
    return static_cast<qint64>(width) * height * 4 <=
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

// libjpeg-turbo decodes JPEG about twice as fast as Qt's reader and lets us cap the number of
// progressive scans. Gives a null image for colour spaces it cannot turn into RGB (CMYK), so
// the caller falls back to Qt's reader.
QImage DecodeJpeg(const QByteArray& bytes, bool& handled) {
    handled = false;
    TjHandle decompressor = MakeDecompressor();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto size = static_cast<unsigned long>(bytes.size());
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (!decompressor ||
        tjDecompressHeader3(decompressor.get(), data, size, &width, &height, &subsampling,
                            &colourspace) != 0 ||
        colourspace == TJCS_CMYK || colourspace == TJCS_YCCK) {
        return {};
    }
    handled = true;
    if (width <= 0 || height <= 0 || !FitsAllocationLimit(width, height)) {
        return {};
    }
    QImage picture(width, height, QImage::Format_RGB32);
    if (picture.isNull()) {
        return {};
    }
    constexpr int pixelFormat =
        QSysInfo::ByteOrder == QSysInfo::LittleEndian ? TJPF_BGRX : TJPF_XRGB;
    // A warning (say, a truncated scan) still leaves every row written: libjpeg fills what
    // is missing with flat grey. Only fatal errors lose the picture.
    if (tjDecompress2(decompressor.get(), data, size, picture.bits(), width,
                      static_cast<int>(picture.bytesPerLine()), height, pixelFormat,
                      TJFLAG_ACCURATEDCT | TJFLAG_LIMITSCANS) != 0 &&
        tjGetErrorCode(decompressor.get()) != TJERR_WARNING) {
        return {};
    }
    return picture;
}

QImage ReadWithQt(const QString& path) {
    QImageReader::setAllocationLimit(kPictureAllocationLimitMB);
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    QImage picture;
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

QImage LoadPicture(const QString& path) {
    if (!IdentifyFile(path)) {
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QImage picture;
    bool decodedAsJpeg = false;
    if (LooksLikeJpeg(file.peek(3))) {
        picture = DecodeJpeg(file.readAll(), decodedAsJpeg);
        if (decodedAsJpeg && !picture.isNull()) {
            QImageReader header(path);
            header.setDecideFormatFromContent(true);
            picture = Upright(std::move(picture), header.transformation());
        }
    }
    file.close();
    if (!decodedAsJpeg) {
        picture = ReadWithQt(path);
    }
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
