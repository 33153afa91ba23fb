/*
 * Makes a picture opaque RGB32, painting onto white only when its format has an alpha channel.
 */
#include "OpaquePicture.h"

#include <QColorSpace>
#include <QPainter>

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
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, picture);
    }
    // The new image starts without these, and painting copies pixels alone; kProfileCarriedKey is
    // among such texts.
    flat.setColorSpace(picture.colorSpace());
    for (const QString& key : picture.textKeys()) {
        flat.setText(key, picture.text(key));
    }
    return flat;
}
