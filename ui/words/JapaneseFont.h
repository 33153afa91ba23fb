#pragma once

#include <QFont>

// `font` with a family that has Japanese glyphs as well as Latin ones, so that a line mixing
// both draws its digits in one face whether or not Japanese stands beside them. `font` itself
// when its family has them, or when no installed family does.
QFont WithJapaneseGlyphs(const QFont& font);
