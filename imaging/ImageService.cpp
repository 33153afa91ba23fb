#include "ImageService.h"

#include <QColorSpace>
#include <QImageReader>
#include <QPainter>

QImage LoadPicture(const QString& path) {
    QImageReader::setAllocationLimit(kPictureAllocationLimitMB);
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);

    QImage picture;
    if (!reader.read(&picture)) {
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
