#pragma once

#include <QImage>

// A picture of about a megapixel made of tiles taken evenly across a larger one, at their own
// scale: the searches measure it first, to rank the smallest file's ways and to guess where a
// target lies on the whole picture. The picture itself when it is not much larger.
QImage SampleOf(const QImage& picture);
// Whether SampleOf takes tiles of a picture of `size`, rather than giving the picture itself.
bool IsSampled(const QSize& size);
