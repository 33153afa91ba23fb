#pragma once

#include "NewestJob.h"

#include <QImage>
#include <QRect>

#include <functional>
#include <optional>

// The amplified difference between the picture and its copy over the part in view. A small
// part is made on the spot; a large one (a zoomed-out view of a large picture) on the workers,
// the last difference standing in meanwhile, so that painting never waits for it.
class DifferenceImage {
public:
    // `arrived` runs on the receiver's thread when a difference made on the workers is ready.
    DifferenceImage(QObject* receiver, QThreadPool& pool, std::function<void()> arrived);

    struct Request {
        QImage picture;
        QRect visible; // of the picture
        QImage copy;   // the copy's pixels of `visible`, held for as long as the job needs
        QRect copyPart;
        int gain = 1;
    };
    // Parts larger than this are made on the workers.
    static constexpr qint64 kMadeAtOncePixels = 250'000;
    // What to draw for `request`, with where its `visible` lies in it: null when nothing can
    // stand in yet.
    std::pair<QImage, QRect> For(const Request& request);

private:
    struct Key {
        qint64 picture = 0;
        qint64 copy = 0;
        QRect visible;
        QRect copyPart;
        int gain = 0;
        bool operator==(const Key&) const = default;
    };
    static Key KeyOf(const Request& request);

    std::function<void()> arrived_;
    Key madeKey_;
    QImage made_;
    std::optional<Key> making_;
    NewestJob job_;
};
