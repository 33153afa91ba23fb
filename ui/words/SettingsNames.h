#pragma once

#include "JpegSettings.h"

#include <QString>

// What differs from the default settings, briefly ("4:4:4 · 最適化"); empty for the defaults.
QString SettingsShortName(const JpegSettings& settings);

// A subsampling mode as the window names it: briefly ("4:2:0", "グレー"), and in the menu.
QString SubsamplingShortName(JpegSettings::Subsampling subsampling);
QString SubsamplingMenuText(JpegSettings::Subsampling subsampling);
