#pragma once

#include "JpegQuantisation.h"

#include <array>

// The quantisation tables a file may be written with: the standard's own and a few published
// for how people see each frequency, each scaled by quality as libjpeg scales its own.
enum class TableSet { AnnexK, Robidoux, KleinSilversteinCarney, PetersonAhumadaWatson };

struct TableSetInfo {
    TableSet set;
    const char* name;                 // in a line for people: "Annex K"
    const char* optionName;           // in a CSV column or JSON: "annex-k"
    std::array<int, 64> luma, chroma; // at quality 50, in natural order
};
extern const std::array<TableSetInfo, 4> kTableSets;
const TableSetInfo& InfoOf(TableSet set);

// The set's tables at `quality` (0..100) for luma and `chromaQuality` for chroma, scaled as
// libjpeg's quality scaling does and kept to 1..255 (baseline): for Annex K at one quality,
// exactly LibraryTablesAt(quality, true).
LibraryTableValues TableValuesAt(TableSet set, int quality, int chromaQuality);
inline LibraryTableValues TableValuesAt(TableSet set, int quality) {
    return TableValuesAt(set, quality, quality);
}
