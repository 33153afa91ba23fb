/*
 * Names JPEG settings, file recipes and display widths for the menus and the label. The mode names
 * come from one function, so the menu, the settings note and the recipe call a mode the same.
 * Short names may be empty, meaning there is nothing to tell, while the menu texts always have
 * words.
 */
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
    // Compared with a default-constructed JpegSettings, so a changed default mode is followed here
    // without an edit.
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

QString DisplayMenuText(DisplaySize display) {
    switch (display.width) {
    case 0:
        return QStringLiteral("原寸（1:1、標準）");
    case 1170:
        return QStringLiteral("スマートフォン（1170 px、390 px の 3 倍）");
    case 1440:
        return QStringLiteral("ノート PC（1440 px）");
    case 3840:
        return QStringLiteral("4K（3840 px）");
    // A width without a name of its own still gets an entry: 1920 reads "幅 1920 px".
    default:
        return QStringLiteral("幅 %1 px").arg(display.width);
    }
}

QString DisplayShortName(DisplaySize display) {
    return display.width > 0 ? QStringLiteral("表示幅 %1 px").arg(display.width) : QString();
}

QString RecipeText(const FileRecipe& recipe) {
    QString tables = QStringLiteral("表 %1").arg(QString::fromLatin1(InfoOf(recipe.tables).name));
    // The chroma quality is named only when it differs: quality 53 with chroma 63 adds it, 53 with
    // 53 does not.
    if (recipe.chromaQuality != recipe.quality) {
        tables += QStringLiteral("（色差 q %1）").arg(recipe.chromaQuality);
    }
    // Unlike in SettingsShortName, the subsampling is named even when it is the default, because a
    // recipe has to stand on its own.
    QStringList parts{SubsamplingShortName(recipe.settings.subsampling), tables,
                      QStringLiteral("q %1").arg(recipe.quality)};
    if (recipe.levels.trellis) {
        parts << QStringLiteral("トレリス");
    }
    if (recipe.settings.progressive) {
        parts << QStringLiteral("プログレッシブ");
    }
    return parts.join(QStringLiteral(" · "));
}
