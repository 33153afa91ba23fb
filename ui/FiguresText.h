#pragma once

#include "QualityFigures.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What Label2 says, from its longest form to its shortest, and its tooltip spelling it out.
struct LabelText {
    QStringList forms;
    QString toolTip;
    bool operator==(const LabelText&) const = default;
};

// The figures of the whole picture (of `picture`'s size, from a file of `fileBytes`) at one
// quality, in words (all of them; size, PSNR and SSIM; size and SSIM; size alone); without
// figures, that the picture cannot be coded.
LabelText FiguresText(const std::optional<QualityFigures>& figures, qint64 fileBytes,
                      const QSize& picture);

// Label2's line in `available` pixels: `prefix`, which stays whole, then the longest of
// `forms` that fits after it. Nothing fits: the prefix alone, or without one the shortest
// form cut short.
QString FittedLabel(const QString& prefix, const QStringList& forms, int available,
                    const std::function<int(const QString&)>& width);
