/*
 * Turns the measured figures of a JPEG, its source's quality and a save's result into the Japanese
 * text shown to the user. The builders of label text return several wordings of the same message,
 * ordered from fullest to barest, and FittedLabel walks such a list to pick the first wording that
 * fits a given width. FiguresText also builds a long explanation beside its short forms.
 * Everything here works from its arguments alone and keeps no state between calls.
 */
#include "FiguresText.h"

#include "JpegLimits.h"
#include "SettingsNames.h"

#include <QLocale>

#include <cmath>

// Units are decimal, as the long text of FiguresText tells the user: 214000 bytes give "214.0 KB"
// and 1234567 give "1.23 MB".
QString SizeText(qint64 bytes) {
    return bytes >= 1000000 ? QStringLiteral("%1 MB").arg(bytes / 1e6, 0, 'f', 2)
                            : QStringLiteral("%1 KB").arg(bytes / 1e3, 0, 'f', 1);
}

namespace {
// PSNR is infinite when the two pictures do not differ at all, so that case gets its own sign
// instead of a formatted number.
QString Decibels(double psnr) {
    return std::isinf(psnr) ? QStringLiteral("∞ dB") : QStringLiteral("%1 dB").arg(psnr, 0, 'f', 1);
}
// The locale is fixed, so the digit grouping does not follow the system's settings: 1234567 reads
// "1,234,567".
QString Grouped(qint64 bytes) {
    return QLocale(QLocale::Japanese).toString(bytes);
}
} // namespace

QString NotCodableText() {
    return QStringLiteral("JPEG にできません（幅と高さは %1 画素まで）").arg(kJpegMaxDimension);
}

// Without figures, the result is the notice that the picture can't be a JPEG, in a long and a
// short form. Otherwise the forms run from fullest to barest, an order FittedLabel relies on.
LabelText FiguresText(const std::optional<QualityFigures>& measured, qint64 fileBytes,
                      const QSize& picture, DisplaySize display) {
    if (!measured) {
        return {{QStringLiteral("JPEG に変換できません"), QStringLiteral("JPEG 不可")},
                QStringLiteral("この画像は %1。").arg(NotCodableText())};
    }
    const QualityFigures& figures = *measured;
    // Counted over the picture's own pixels, even when the display scales it for the measures.
    const double bitsPerPixel = BitsPerPixel(figures.bytes, picture);
    // A file size of zero or less gives a dash, which also keeps the division from a zero divisor.
    // 214000 bytes against 1000000 read "21%".
    const QString share =
        fileBytes > 0 ? QStringLiteral("%1%").arg(100.0 * figures.bytes / fileBytes, 0, 'f', 0)
                      : QStringLiteral("–");
    const QString size = SizeText(figures.bytes);
    const QString psnr = Decibels(figures.psnr);
    const QString ssim = QString::number(figures.ssim, 'f', 3);
    // Named in every form but the last; the size is in all of them. The score comes after
    // the rest, and is worth more than PSNR where there is little room.
    const QString score =
        figures.score ? QStringLiteral(" · スコア %1").arg(*figures.score, 0, 'f', 1) : QString();
    // The measures' display, where it scales the picture, after them.
    const bool scaled = display.Scales(picture);
    const QString seen =
        scaled ? QStringLiteral("（%1）").arg(DisplayShortName(display)) : QString();
    QStringList forms{QStringLiteral("JPEG %1 · 元の %2 · %3 bpp · PSNR %4 · SSIM %5")
                              .arg(size, share, QString::number(bitsPerPixel, 'f', 2), psnr, ssim) +
                          score + seen,
                      QStringLiteral("%1 · PSNR %2 · SSIM %3").arg(size, psnr, ssim) + score + seen,
                      QStringLiteral("%1 · SSIM %2").arg(size, ssim) + score + seen};
    // The size with the score is a form of its own only once the score is known; until then the
    // list has four forms instead of five.
    if (figures.score) {
        forms << size + score + seen;
    }
    // The bare size must stay last, because FittedLabel falls back on the last form when nothing
    // fits.
    forms << size;
    // Each arg call fills the lowest markers still open, so the calls must keep the order of %1 to
    // %11; a call with two strings fills two. The texts for %10 and %11 bring their own line
    // break, so leaving them empty leaves no blank line.
    return {forms,
            QStringLiteral("画像全体を品質 %1 で JPEG にした結果\n"
                           "サイズ: %2 バイト（%3、1 KB = 1000 バイト）\n"
                           "元のファイル %4 バイトに対して: %5\n"
                           "1 画素あたり: %6 ビット\n"
                           "PSNR（RGB、白背景に合成した画像と比べて）: %7\n"
                           "SSIM（輝度、8×8 の窓を 4 画素おきに平均。8 画素に満たない向きは"
                           "画像の幅か高さの窓）: %8\n"
                           "スコア（SSIMULACRA 2.1、人の見え方に近い尺度）: %9\n"
                           "　90: 切り替えても見分けられない、80: 並べて等倍では見分けられない、\n"
                           "　70: 違いは見えるが気にならない、50: 中くらい、30 以下: 低い\n"
                           "%10"
                           "%11"
                           "（品質 0 と 1 は同じファイルになります）")
                .arg(figures.quality)
                .arg(Grouped(figures.bytes), SizeText(figures.bytes))
                .arg(Grouped(fileBytes), share)
                .arg(bitsPerPixel, 0, 'f', 3)
                .arg(Decibels(figures.psnr))
                .arg(figures.ssim, 0, 'f', 4)
                .arg(figures.score ? QString::number(*figures.score, 'f', 2)
                                   : QStringLiteral("計算中…"))
                .arg(figures.butteraugliMax
                         ? QStringLiteral("Butteraugli（いちばん目立つ所の距離、1 前後から違いが"
                                          "見え始める）: 最大 %1 · 3-ノルム %2\n")
                               .arg(*figures.butteraugliMax, 0, 'f', 3)
                               .arg(figures.butteraugliNorm3.value_or(0), 0, 'f', 3)
                         : QString())
                .arg(scaled ? QStringLiteral("PSNR から Butteraugli まで、画像と JPEG をどちらも"
                                             "%1 × %2 に縮小して（線形光で面積平均）測った値"
                                             "（%3。画面の画素は原寸のまま）\n")
                                  .arg(SeenSize(picture, display).width())
                                  .arg(SeenSize(picture, display).height())
                                  .arg(DisplayMenuText(display))
                            : QString())};
}

QString SourceQualityShort(const QualityEstimate& estimate) {
    return (estimate.exact ? QStringLiteral("q%1") : QStringLiteral("≈q%1")).arg(estimate.quality);
}

QString SourceQualityText(const QualityEstimate& estimate) {
    return estimate.exact
               ? QStringLiteral(
                     "元の JPEG は品質 %1 で作られています（libjpeg の標準の表）。"
                     "それより高い品質では、劣化はそのままでファイルが大きくなるだけです。")
                     .arg(estimate.quality)
               : QStringLiteral("元の JPEG はおよそ品質 %1 で作られています（標準の表とは、"
                                "値が平均 %2 違います）。")
                     .arg(estimate.quality)
                     .arg(estimate.distance, 0, 'f', 1);
}

// Fullest first, with the size in every form; the file name is gone from the third on. Passing
// name and size in one arg call keeps a name that itself contains "%2" intact.
QStringList SavedForms(const QString& fileName, qint64 bytes) {
    const QString size = SizeText(bytes);
    return {QStringLiteral("保存しました: %1（%2）").arg(fileName, size),
            QStringLiteral("保存: %1 · %2").arg(fileName, size),
            QStringLiteral("保存しました · %1").arg(size), QStringLiteral("保存 %1").arg(size)};
}

// Both lists must run from longest to shortest, and width must measure in the unit of available.
// Each form is tried with every prefix before the next form. If width counts characters and 12 are
// available, prefixes "AAAA" and "A" with form "12345678" give 15, then 12, so "A · 12345678" is
// returned.
QString FittedLabel(const QStringList& prefixes, const QStringList& forms, int available,
                    const std::function<int(const QString&)>& width) {
    const auto joined = [](const QString& prefix, const QString& form) {
        return prefix.isEmpty() || form.isEmpty() ? prefix + form
                                                  : prefix + QStringLiteral(" · ") + form;
    };
    // The figures lose words before the prefix does, but the size is never given up for it.
    for (const QString& form : forms) {
        for (const QString& prefix : prefixes) {
            if (width(joined(prefix, form)) <= available) {
                return joined(prefix, form);
            }
        }
        // With no prefixes the inner loop never runs, so the form is tried alone here.
        if (prefixes.isEmpty() && width(form) <= available) {
            return form;
        }
    }
    // Guards forms.last() below, which needs a non-empty list. The shortest prefix is returned
    // unmeasured, so it may be wider than available.
    if (forms.isEmpty()) {
        return prefixes.isEmpty() ? QString() : prefixes.last();
    }
    // The notes are never dropped for the size: the shortest note before the size, cut short
    // at its end where even that is too wide.
    QString shortest = joined(prefixes.isEmpty() ? QString() : prefixes.last(), forms.last());
    if (width(shortest) <= available) {
        return shortest;
    }
    // Cut at a character boundary that fits, marked with an ellipsis.
    while (!shortest.isEmpty() && width(shortest + QStringLiteral("…")) > available) {
        shortest.chop(1);
    }
    // Empty when not even one character fits beside the ellipsis; a lone ellipsis is never
    // returned.
    return shortest.isEmpty() ? QString() : shortest + QStringLiteral("…");
}
