#pragma once

#include <QImage>
#include <QThreadPool>

#include <optional>
#include <vector>

// Butteraugli, libjxl's measure of how visible the worst difference between a copy and its
// picture is (both 8-bit sRGB): its maximum distance over the picture (about 1 is where people
// start to see it), its 3-norm (a mean that weighs the worst places more), and with
// `withMap` the distance at every pixel. Slow: several times the perceptual score.
struct ButteraugliFigures {
    double maxDistance = 0;
    double norm3 = 0;
    int width = 0, height = 0;
    std::vector<float> distances; // row by row, with `withMap`
};

// The largest picture the window measures with Butteraugli (its tooltip, heat map and curve):
// about a second and a gigabyte of the library's memory at 4 MP, where a 24 MP photo would
// take six.
inline constexpr qint64 kButteraugliWindowPixels = 4'000'000;
inline bool ButteraugliInTheWindow(QSize picture) {
    return qint64(picture.width()) * picture.height() <= kButteraugliWindowPixels;
}

// Computed on the calling thread and the free ones of `pool` (ParallelFor). Nothing when the
// sizes differ, a picture is empty, or the library fails.
std::optional<ButteraugliFigures> ComputeButteraugli(const QImage& original, const QImage& copy,
                                                     QThreadPool& pool, bool withMap = false);
