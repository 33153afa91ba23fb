#pragma once

#include <QRect>
#include <QSize>

// Where a window goes when it grows so its client area is `wanted`, kept inside `available`
// (the screen less its panels): `frame` and `client` are its outer and inner geometry now.
// It grows only as far as the screen allows and moves only as far as it must.
QRect FittedWindowGeometry(const QRect& frame, const QRect& client, const QSize& wanted,
                           const QRect& available);

// Where a second window of client size `client` goes beside a main window of `mainFrame`
// (outer) and `mainClient` (inner) geometry, within `available`: its frame is taken to be
// as wide as the main window's. Right of it, left, below or above, top or left edges lined
// up, the first that lies wholly on the screen; otherwise the place among those and the
// screen's corners, moved onto the screen, that covers least of the main window and never
// its title bar. Gives the outer geometry.
QRect BesideWindowGeometry(const QRect& mainFrame, const QRect& mainClient, const QSize& client,
                           const QRect& available);
