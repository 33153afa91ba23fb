#include "QualitySearch.h"

#include <algorithm>
#include <cmath>
#include <map>

std::optional<int> LowestQualityMeeting(const std::function<std::optional<double>(int)>& valueAt,
                                        double least, Measure measure, std::optional<int> guess,
                                        bool ledByValues) {
    std::map<int, double> values;
    int low = -1, high = 101; // `low` falls short, `high` meets (101: none known to)
    const auto tryQuality = [&](int quality) -> std::optional<bool> {
        const auto value = valueAt(quality);
        if (!value) {
            return std::nullopt;
        }
        values[quality] = *value;
        const bool meets = Meets(*value, least, measure);
        if (meets) {
            high = std::min(high, quality);
        } else {
            low = std::max(low, quality);
        }
        return meets;
    };
    // Where the line through the values of two qualities reaches the target.
    const auto crossing = [&](int a, int b) -> std::optional<double> {
        const double va = values.at(a), vb = values.at(b);
        if (!std::isfinite(va) || !std::isfinite(vb) || va == vb) {
            return std::nullopt;
        }
        return a + (least - va) * (b - a) / (vb - va);
    };
    if (guess) {
        // At most twice the last step and two; doubling when the line says nothing.
        int quality = std::clamp(*guess, 0, 100);
        const auto first = tryQuality(quality);
        if (!first) {
            return std::nullopt;
        }
        const int direction = *first ? -1 : 1;
        std::optional<int> before;
        for (int step = 1; low + 1 < high;) {
            if (before) {
                const auto at = crossing(*before, quality);
                step = at ? std::clamp(int(std::ceil(direction * (*at - quality))) + 1, 1,
                                       2 * step + 2)
                          : 2 * step;
            }
            before = quality;
            quality += direction * step;
            if (quality <= low || quality >= high) {
                break;
            }
            const auto meets = tryQuality(quality);
            if (!meets) {
                return std::nullopt;
            }
            if (*meets != *first) {
                break;
            }
        }
    }
    bool halve = !ledByValues || low < 0 || high > 100;
    while (high - low > 1) {
        const int span = high - low;
        int quality = (low + high) / 2;
        if (!halve) {
            if (const auto at = crossing(low, high)) {
                quality = std::clamp(int(std::lround(*at)), low + 1, high - 1);
            }
        }
        if (!tryQuality(quality)) {
            return std::nullopt;
        }
        halve = !ledByValues || low < 0 || high > 100 || 2 * (high - low) > span;
    }
    return high;
}
