#include "QualitySearch.h"

#include <algorithm>
#include <cmath>

namespace {

// The value of `like` at `quality`: on the straight line through the two qualities it has
// nearest either side, or, beyond its ends, through its last two; nothing with fewer than two.
std::optional<double> ValueOfLike(const std::map<int, double>& like, int quality) {
    if (const auto at = like.find(quality); at != like.end()) {
        return at->second;
    }
    if (like.size() < 2) {
        return std::nullopt;
    }
    auto above = like.lower_bound(quality);
    if (above == like.end()) {
        --above;
    } else if (above == like.begin()) {
        ++above;
    }
    const auto below = std::prev(above);
    return below->second + (above->second - below->second) * (quality - below->first) /
                               (above->first - below->first);
}

// Whether a walk from a quality of this value goes on to the next: it meets the target, or
// falls short of it by less than `reach`.
bool WithinReach(double value, double least, Measure measure, double reach) {
    return Meets(value, least, measure) || MarginBeyond(value, least, measure) > -reach;
}

} // namespace

std::optional<int> LowestQualityMeeting(const std::function<std::optional<double>(int)>& valueAt,
                                        double least, Measure measure, std::optional<int> guess,
                                        bool ledByValues, const std::map<int, double>& like) {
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
    // How far `like` lies from the values measured at `quality`.
    const auto offsetAt = [&](int quality) -> std::optional<double> {
        const auto it = values.find(quality);
        const auto shape = ValueOfLike(like, quality);
        if (it == values.end() || !shape || !std::isfinite(it->second)) {
            return std::nullopt;
        }
        return it->second - *shape;
    };
    // What `like` foresees at `quality`, moved onto the values measured at the bracket's ends
    // (by the offset of each, in proportion between them).
    const auto foreseen = [&](int quality) -> std::optional<double> {
        const auto shape = ValueOfLike(like, quality);
        const auto atLow = offsetAt(low), atHigh = offsetAt(high);
        if (!shape || (!atLow && !atHigh)) {
            return std::nullopt;
        }
        if (!atLow || !atHigh) {
            return *shape + (atLow ? *atLow : *atHigh);
        }
        return *shape + *atLow + (*atHigh - *atLow) * (quality - low) / (high - low);
    };
    if (guess) {
        // At most twice the last step and two; doubling when the line says nothing. The first
        // step goes where `like` says the answer is.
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
            } else {
                // Falling short: to the first quality foreseen to meet it; meeting it: to the
                // first below foreseen not to.
                for (int q = quality + direction; q >= 0 && q <= 100; q += direction) {
                    const auto value = foreseen(q);
                    if (!value) {
                        break;
                    }
                    if (Meets(*value, least, measure) != *first) {
                        step = direction * (q - quality);
                        break;
                    }
                }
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
    // Within the bracket: where `like` foresees the answer (the quality below it, which it
    // says falls short), or else where the line through the ends reaches the target.
    const bool led = ledByValues || !like.empty();
    const auto ledStep = [&]() -> std::optional<int> {
        if (!like.empty()) {
            int answer = high;
            for (int q = low + 1; q < high; ++q) {
                const auto value = foreseen(q);
                if (!value) {
                    return std::nullopt;
                }
                if (Meets(*value, least, measure)) {
                    answer = q;
                    break;
                }
            }
            return answer - 1 > low ? answer - 1 : answer;
        }
        if (low < 0 || high > 100) {
            return std::nullopt;
        }
        const auto at = crossing(low, high);
        return at ? std::optional<int>(int(std::lround(*at))) : std::nullopt;
    };
    // A step that did not halve the bracket is followed by one that does; led by `like`, which
    // narrows it from one side when right, after two such steps.
    const int patience = like.empty() ? 1 : 2;
    int unhalved = 0;
    bool halve = !led;
    while (high - low > 1) {
        const int span = high - low;
        int quality = (low + high) / 2;
        if (!halve) {
            if (const auto at = ledStep()) {
                quality = std::clamp(*at, low + 1, high - 1);
            }
        }
        if (!tryQuality(quality)) {
            return std::nullopt;
        }
        unhalved = 2 * (high - low) > span ? unhalved + 1 : 0;
        halve = !led || unhalved >= patience;
    }
    return high;
}

std::optional<int> LowestMeetingBelow(const std::function<std::optional<double>(int)>& valueAt,
                                      int answer, double least, Measure measure, double reach,
                                      std::map<int, double>& known) {
    int lowest = answer;
    for (int quality = answer; quality > 0; --quality) {
        const auto at = known.find(quality);
        if (at == known.end() || !WithinReach(at->second, least, measure, reach)) {
            break;
        }
        if (!known.contains(quality - 1)) {
            const auto value = valueAt(quality - 1);
            if (!value) {
                return std::nullopt;
            }
            known[quality - 1] = *value;
        }
        if (Meets(known[quality - 1], least, measure)) {
            lowest = quality - 1;
        }
    }
    return lowest;
}

std::vector<int> QualitiesShortAbove(const std::function<std::optional<double>(int)>& valueAt,
                                     int answer, double least, Measure measure, double reach,
                                     std::map<int, double> known) {
    for (int quality = answer + 1; quality <= 100; ++quality) {
        const auto before = known.find(quality - 1);
        if (before == known.end() || !(MarginBeyond(before->second, least, measure) < reach)) {
            break;
        }
        if (!known.contains(quality)) {
            const auto value = valueAt(quality);
            if (!value) {
                break;
            }
            known[quality] = *value;
        }
    }
    std::vector<int> falling;
    for (auto it = known.upper_bound(answer); it != known.end(); ++it) {
        if (!Meets(it->second, least, measure)) {
            falling.push_back(it->first);
        }
    }
    return falling;
}
