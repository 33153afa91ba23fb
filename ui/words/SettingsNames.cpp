#include "SettingsNames.h"

#include <QStringList>

QString SubsamplingShortName(JpegSettings::Subsampling subsampling) {
    return subsampling == JpegSettings::Subsampling::Grey
               ? QStringLiteral("グレー")
               : QString::fromLatin1(ModeOf(subsampling).notation);
}

QString SubsamplingMenuText(JpegSettings::Subsampling subsampling) {
    switch (subsampling) {
    case JpegSettings::Subsampling::S420:
        return SubsamplingShortName(subsampling) + QStringLiteral("（標準）");
    case JpegSettings::Subsampling::S444:
        return SubsamplingShortName(subsampling) + QStringLiteral("（色のにじみなし）");
    default:
        return SubsamplingShortName(subsampling);
    }
}

QString SettingsShortName(const JpegSettings& settings) {
    QStringList parts;
    if (settings.subsampling != JpegSettings().subsampling) {
        parts << SubsamplingShortName(settings.subsampling);
    }
    if (settings.optimizeHuffman) {
        parts << QStringLiteral("最適化");
    }
    if (settings.progressive) {
        parts << QStringLiteral("プログレッシブ");
    }
    return parts.join(QStringLiteral(" · "));
}
