/*
 * Answers requests from a cache of one difference, keyed by both images, both parts and the gain.
 * A miss is either computed within the call or started as a job, whose result replaces the cached
 * one and calls arrived_; asking again with the same request then finds it.
 */
#include "DifferenceImage.h"

#include "Fidelity.h"

DifferenceImage::DifferenceImage(QObject* receiver, QThreadPool& pool,
                                 std::function<void()> arrived)
    : arrived_(std::move(arrived)), job_(receiver, pool) {}

DifferenceImage::Key DifferenceImage::KeyOf(const Request& request) {
    return {request.picture.cacheKey(), request.copy.cacheKey(), request.visible, request.copyPart,
            request.gain};
}

std::pair<QImage, QRect> DifferenceImage::For(const Request& request) {
    const Key key = KeyOf(request);
    if (made_.isNull() || !(madeKey_ == key)) {
        // 500x500 is still made here; 501x500, which is 250,500 pixels, goes to the workers.
        if (qint64(request.visible.width()) * request.visible.height() <= kMadeAtOncePixels) {
            made_ = AmplifiedDifference(request.picture.copy(request.visible),
                                        request.copy.copy(request.copyPart), request.gain);
            madeKey_ = key;
            job_.Stop();
            // Cleared along with the job, so that a later request for that key starts one again
            // instead of waiting.
            making_.reset();
        } else if (making_ != key) {
            // Remembered so that repaints with the same request do not start the job anew.
            making_ = key;
            job_.Start<QImage>(
                [request](std::stop_token) {
                    return AmplifiedDifference(request.picture.copy(request.visible),
                                               request.copy.copy(request.copyPart), request.gain);
                },
                [this, key](QImage difference) {
                    made_ = std::move(difference);
                    madeKey_ = key;
                    making_.reset();
                    arrived_();
                });
        }
    }
    // A stand-in of another view is drawn only where it was of the same part of the picture.
    if (made_.isNull() || madeKey_.visible != request.visible) {
        return {};
    }
    return {made_, made_.rect()};
}
