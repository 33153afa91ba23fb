/*
 * Turns encoder settings into the pixel size of their coding unit and a label.
 */
#include "JpegSettings.h"

#include <QStringList>

QSize JpegSettings::McuSize() const {
    switch (subsampling) {
    case Subsampling::S420:
        return {16, 16};
    case Subsampling::S422:
        return {16, 8};
    // S444 and Grey have no reduced chroma plane, so a single block is the unit.
    default:
        return {8, 8};
    }
}

QString JpegSettings::ShortName() const {
    QStringList parts;
    // S420 adds no part, so default settings join an empty list.
    if (subsampling == Subsampling::S422) {
        parts << QStringLiteral("4:2:2");
    } else if (subsampling == Subsampling::S444) {
        parts << QStringLiteral("4:4:4");
    } else if (subsampling == Subsampling::Grey) {
        parts << QStringLiteral("グレー");
    }
    if (optimizeHuffman) {
        parts << QStringLiteral("最適化");
    }
    if (progressive) {
        parts << QStringLiteral("プログレッシブ");
    }
    return parts.join(QStringLiteral(" · "));
}
