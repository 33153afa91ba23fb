#pragma once

#include "QualityFigures.h"

#include <QString>

// What Label2 says, and its tooltip spelling it out.
struct LabelText {
    QString text;
    QString toolTip;
    bool operator==(const LabelText&) const = default;
};

// The figures of the whole picture at one quality, in words; or why there are none.
LabelText FiguresText(const QualityFigures& figures);

// The shown file did not decode as a picture.
LabelText UnreadablePictureText();
