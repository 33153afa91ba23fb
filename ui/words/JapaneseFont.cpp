#include "JapaneseFont.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QList>
#include <QStringList>

QFont WithJapaneseGlyphs(const QFont& font) {
    const auto japanese = [](const QString& family) {
        return QFontDatabase::writingSystems(family).contains(QFontDatabase::Japanese);
    };
    if (japanese(QFontInfo(font).family())) {
        return font;
    }
    const QStringList families = QFontDatabase::families(QFontDatabase::Japanese);
    if (families.isEmpty()) {
        return font;
    }
    // The proportional face the program installs (and well-known others) first: a fallback
    // face may have poor Latin glyphs.
    for (const char* preferred : {"IPAPGothic", "Noto Sans CJK JP", "IPAexGothic"}) {
        if (families.contains(QLatin1String(preferred))) {
            QFont result = font;
            result.setFamilies({QString::fromLatin1(preferred)});
            return result;
        }
    }
    QString chosen = families.first();
    // Proportional, as the label's own font (some fixed-pitch faces do not say so).
    for (const QString& family : families) {
        QFont candidate = font;
        candidate.setFamilies({family});
        const QFontMetrics metrics(candidate);
        if (metrics.horizontalAdvance('i') != metrics.horizontalAdvance('W')) {
            chosen = family;
            break;
        }
    }
    QFont result = font;
    result.setFamilies({chosen});
    return result;
}
