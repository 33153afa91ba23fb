#include "JpegReencoding.h"
#include "PictureFiles.h"

#include <QPainter>

#include <cstddef>
#include <cstdint>

// One picked file: decoded, shown on a panel-sized surface with its JPEG copy beside it, the
// copy re-encoded both whole and for the visible part only.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QImage picture = FlattenOntoWhite(DecodePicture(bytes));
    const QImage copy = ReencodeAsJpeg(QImage(picture), 75);

    QImage panel(454, 301, QImage::Format_RGB32);
    panel.fill(Qt::white);
    QPainter painter(&panel);
    painter.drawImage(0, 0, picture);
    painter.drawImage(picture.width() + 10, 0, copy);

    JpegRoundTrip roundTrip;
    const QRect visible(0, 0, panel.width() - picture.width() - 10, panel.height());
    const QRect encoded = JpegEncodeRectFor(visible, picture.size());
    if (!encoded.isEmpty()) {
        painter.drawImage(picture.width() + 10, 0, roundTrip.RoundTrip(picture, 30, encoded));
    }
    return 0;
}
