/*
 * Keeps measurements by way and quality, and the best ways by target, each access under the
 * object's mutex. Results are returned as copies, so they stay valid after the lock is released.
 */
#include "SmallestMemory.h"

#include <cmath>

std::optional<SmallestMemory::Measured> SmallestMemory::Find(size_t way, int quality) const {
    const std::lock_guard lock(mutex_);
    const auto found = measured_.find({way, quality});
    return found == measured_.end() ? std::nullopt : std::optional(found->second);
}

void SmallestMemory::Keep(size_t way, int quality, Measured measured) {
    const std::lock_guard lock(mutex_);
    measured_[{way, quality}] = measured;
}

void SmallestMemory::KeepProgressive(size_t way, int quality, qint64 bytes) {
    const std::lock_guard lock(mutex_);
    // Adds to an existing entry only: a new one would hold a false value of 0.
    if (const auto found = measured_.find({way, quality}); found != measured_.end()) {
        found->second.progressiveBytes = bytes;
    }
}

std::vector<std::pair<int, double>> SmallestMemory::ValuesOf(size_t way) const {
    const std::lock_guard lock(mutex_);
    std::vector<std::pair<int, double>> values;
    // Keys sort by way, then quality, so a way's entries are adjacent and ascending, as the
    // searches' starting guesses need.
    for (auto it = measured_.lower_bound({way, 0}); it != measured_.end() && it->first.first == way;
         ++it) {
        values.emplace_back(it->first.second, it->second.value);
    }
    return values;
}

std::vector<size_t> SmallestMemory::BestNear(double least, double near) const {
    const std::lock_guard lock(mutex_);
    const std::vector<size_t>* nearest = nullptr;
    double distance = near;
    for (const auto& [target, ways] : searches_) {
        // `near` itself still counts, and of two equally distant targets the later kept wins.
        if (std::abs(target - least) <= distance) {
            distance = std::abs(target - least);
            nearest = &ways;
        }
    }
    return nearest ? *nearest : std::vector<size_t>();
}

void SmallestMemory::KeepBest(double least, std::vector<size_t> ways) {
    const std::lock_guard lock(mutex_);
    searches_.emplace_back(least, std::move(ways));
}

// Made on first use; the reference lasts as long as this object.
SmallestMemory& SmallestMemory::OfSample() {
    const std::lock_guard lock(mutex_);
    if (!sample_) {
        sample_ = std::make_unique<SmallestMemory>();
    }
    return *sample_;
}
