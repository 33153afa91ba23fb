#pragma once

#include "CurveTargets.h"

#include <functional>
#include <map>
#include <optional>
#include <vector>

// The lowest quality 0..100 whose value meets `least` (Meets with `measure`), measuring few
// qualities, as the measures grow with quality: from `guess` towards the answer until it is
// bracketed (a step of one, then as far as the line through the last two values says), then
// within the bracket. `ledByValues` steps there to where the line through its ends reaches the
// target, halving when that did not halve it; otherwise (and with no guess, from 0..100 at
// once) it halves, seven qualities in all. `like`, the values of a curve of the same shape
// (a sample's, by quality), leads both: its values moved onto those measured say where the
// answer lies, and the search measures there and the quality below (three qualities for its
// guess's neighbourhood). `valueAt(quality)` measures one; nothing from it stops the search.
// 101 when no quality meets the target; nothing when stopped.
std::optional<int> LowestQualityMeeting(const std::function<std::optional<double>(int)>& valueAt,
                                        double least, Measure measure, std::optional<int> guess,
                                        bool ledByValues, const std::map<int, double>& like = {});

// The lowest quality at or below `answer` (which meets `least`) whose value meets it, as far
// down as the walk from the answer goes: on to the quality below while the value lies within
// `reach` (meets the target, or falls short of it by less), from the values `known` (by
// quality), to which those `valueAt` measures are added. So a curve that dips below the target
// just under the answer and comes back further down answers where it comes back. Nothing when
// `valueAt` gives nothing.
std::optional<int> LowestMeetingBelow(const std::function<std::optional<double>(int)>& valueAt,
                                      int answer, double least, Measure measure, double reach,
                                      std::map<int, double>& known);

// The qualities above `answer` whose value falls short of `least` again, lowest first, from the
// values `known` (by quality) and those `valueAt` measures: from the answer up while the value
// before lies within `reach` of the target (short of it, or beyond it by less; an infinite
// reach walks every quality up to 100).
std::vector<int> QualitiesShortAbove(const std::function<std::optional<double>(int)>& valueAt,
                                     int answer, double least, Measure measure, double reach,
                                     std::map<int, double> known);
