#pragma once

#include "JpegQualityEstimate.h"
#include "QualityFigures.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// A size as Label2 and the curve write it: "41.2 KB", "2.35 MB" (1 KB = 1000 bytes, as file
// managers and web tools count).
QString SizeText(qint64 bytes);

// What Label2 says, from its longest form to its shortest, and its tooltip spelling it out.
struct LabelText {
    QStringList forms;
    QString toolTip;
    bool operator==(const LabelText&) const = default;
};

// The figures of the whole picture (of `picture`'s size, from a file of `fileBytes`) at one
// quality, in words (all of them; size, PSNR and SSIM; size and SSIM; size alone); without
// figures, that the picture cannot be coded. Measured on a `display` that scales the picture,
// every form with a measure names it.
LabelText FiguresText(const std::optional<QualityFigures>& figures, qint64 fileBytes,
                      const QSize& picture, DisplaySize display = {});

// Why a picture has no JPEG: "JPEG にできません（幅と高さは 65500 画素まで）".
QString NotCodableText();

// The quality a JPEG source was made at: "q92" exactly, or "≈q88" with how far its tables are.
QString SourceQualityShort(const QualityEstimate& estimate);
QString SourceQualityText(const QualityEstimate& estimate);

// That a JPEG of `bytes` was written as `fileName`, from the longest form to the shortest.
QStringList SavedForms(const QString& fileName, qint64 bytes);

// Label2's line in `available` pixels: one of `prefixes` (a note on the view, longest form
// first; none: no note) before the longest of `forms` that fits. The figures' forms are
// tried longest first, each with the prefixes longest first; when no prefix fits even beside
// the shortest form, the shortest prefix and that form cut short at its end: a note is never
// dropped for the size. Without forms, the shortest prefix.
QString FittedLabel(const QStringList& prefixes, const QStringList& forms, int available,
                    const std::function<int(const QString&)>& width);
