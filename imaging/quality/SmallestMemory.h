#pragma once

#include "PerceptualScore.h"

#include <QtGlobal>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// What the searches for the smallest file of one picture (with the same metadata, measure and
// display) measured of its files, kept for the next search: the window's figures for the next
// quality, the curve's next point. A search for a target near one searched in full before
// tries only the ways that came out best there, starting from the qualities measured around
// the target, and measures no file twice. Ways are the search's own numbers. Safe to share
// between threads.
class SmallestMemory {
public:
    // What a way's file at a quality measured, on the picture itself.
    struct Measured {
        double value = 0;                       // the measure searched
        qint64 bytes = 0;                       // written baseline
        std::optional<qint64> progressiveBytes; // once written progressive too
        std::optional<PerceptualScore> scored;  // the score in the detail asked for, no heat map
    };
    std::optional<Measured> Find(size_t way, int quality) const;
    void Keep(size_t way, int quality, Measured measured);
    void KeepProgressive(size_t way, int quality, qint64 bytes);
    // The way's measured qualities, in order, and what each measured.
    std::vector<std::pair<int, double>> ValuesOf(size_t way) const;

    // The ways found best (best first) by the full search whose target is nearest `least`,
    // when one lies within `near` of it; none when none does.
    std::vector<size_t> BestNear(double least, double near) const;
    void KeepBest(double least, std::vector<size_t> ways);

    // The same for the sample a large picture's ways are first tried on.
    SmallestMemory& OfSample();

private:
    std::unique_ptr<SmallestMemory> sample_;
    mutable std::mutex mutex_;
    std::map<std::pair<size_t, int>, Measured> measured_;
    std::vector<std::pair<double, std::vector<size_t>>> searches_; // target, its best ways
};
