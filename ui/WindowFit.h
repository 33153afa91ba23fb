#pragma once

#include <QRect>
#include <QSize>

// Where a window goes when it grows so its client area is `wanted`, kept inside `available`
// (the screen less its panels): `frame` and `client` are its outer and inner geometry now.
// It grows only as far as the screen allows and moves only as far as it must.
QRect FittedWindowGeometry(const QRect& frame, const QRect& client, const QSize& wanted,
                           const QRect& available);
