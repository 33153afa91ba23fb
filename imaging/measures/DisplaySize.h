#pragma once

#include <QImage>
#include <QThreadPool>

#include <array>

// Where a picture is judged: at its own pixels, or as a screen of `width` pixels across shows
// it, scaled down to that width before any measure looks at it.
struct DisplaySize {
    int width = 0; // 0: the picture's own pixels
    // Whether a picture of `size` is scaled: never up, and not to its own width.
    bool Scales(QSize size) const { return width > 0 && width < size.width(); }
    bool operator==(const DisplaySize&) const = default;
};

// The widths people mostly see pictures at: their own pixels, a phone (390 px at 3x), a
// laptop and a 4K screen.
inline constexpr std::array<DisplaySize, 4> kDisplayPresets{DisplaySize{0}, DisplaySize{1170},
                                                            DisplaySize{1440}, DisplaySize{3840}};

// The size `picture` is judged at on `display`: its own, or `display.width` across and the
// height in proportion (at least one row).
QSize SeenSize(QSize picture, DisplaySize display);

// `picture` (opaque RGB32) as `display` shows it: each pixel the average of the area it covers,
// in linear light, rounded back to 8-bit sRGB; the picture itself where it is not scaled. Made
// in bands on the calling thread and the free ones of `pool`.
QImage SeenOn(const QImage& picture, DisplaySize display, QThreadPool& pool);

// A rectangle of the seen picture in the picture's own pixels.
QRect FromSeen(QRect seen, QSize seenSize, QSize picture);
