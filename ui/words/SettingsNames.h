#pragma once

#include "DisplaySize.h"
#include "JpegSettings.h"
#include "LevelsFile.h"

#include <QString>

// What differs from the default settings, briefly ("4:4:4 · 最適化"); empty for the defaults.
QString SettingsShortName(const JpegSettings& settings);

// How a file found for the smallest size is made: "4:2:0 · 表 Klein-Silverstein-Carney（色差 q 63）
// · q 53 · トレリス · プログレッシブ".
QString RecipeText(const FileRecipe& recipe);

// A subsampling mode as the window names it: briefly ("4:2:0", "グレー"), and in the menu.
QString SubsamplingShortName(JpegSettings::Subsampling subsampling);
QString SubsamplingMenuText(JpegSettings::Subsampling subsampling);

// A display the measures judge at, in its menu ("スマートフォン（1170 px）"), and briefly as
// Label2 names it ("表示幅 1170 px"; empty for the picture's own pixels).
QString DisplayMenuText(DisplaySize display);
QString DisplayShortName(DisplaySize display);
