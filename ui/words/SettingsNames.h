#pragma once

#include "DisplaySize.h"
#include "JpegSettings.h"

#include <QString>

// What differs from the default settings, briefly ("4:4:4 · 最適化"); empty for the defaults.
QString SettingsShortName(const JpegSettings& settings);

// A subsampling mode as the window names it: briefly ("4:2:0", "グレー"), and in the menu.
QString SubsamplingShortName(JpegSettings::Subsampling subsampling);
QString SubsamplingMenuText(JpegSettings::Subsampling subsampling);

// A display the measures judge at, in its menu ("スマートフォン（1170 px）"), and briefly as
// Label2 names it ("表示幅 1170 px"; empty for the picture's own pixels).
QString DisplayMenuText(DisplaySize display);
QString DisplayShortName(DisplaySize display);
