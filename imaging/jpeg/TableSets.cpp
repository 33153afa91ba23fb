#include "TableSets.h"

#include <algorithm>
#include <cstdio>

#include <jpeglib.h>

namespace {

// The ITU-T T.81 (JPEG) Annex K example tables.
constexpr std::array<int, 64> kAnnexKLuma{
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kAnnexKChroma{
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// N. Robidoux's table for photographs, published on the ImageMagick forum (2012): smooth in
// frequency, finer than Annex K at the highest ones.
constexpr std::array<int, 64> kRobidoux{
    16, 16, 16, 18,  25,  37,  56,  85,  16, 17, 20,  27,  34,  40,  53,  75,
    16, 20, 24, 31,  43,  62,  91,  135, 18, 27, 31,  40,  53,  74,  106, 156,
    25, 34, 43, 53,  69,  94,  131, 189, 37, 40, 62,  74,  94,  124, 169, 238,
    56, 53, 91, 106, 131, 169, 226, 311, 85, 75, 135, 156, 189, 238, 311, 418};
// Klein, Silverstein and Carney, "Relevance of human vision to JPEG-DCT compression" (1992).
constexpr std::array<int, 64> kKleinSilversteinCarney{
    10, 12, 14, 19,  26,  38,  57,  86,  12, 18, 21,  28,  35,  41,  54,  76,
    14, 21, 25, 32,  44,  63,  92,  136, 19, 28, 32,  41,  54,  75,  107, 157,
    26, 35, 44, 54,  70,  95,  132, 190, 38, 41, 63,  75,  95,  125, 170, 239,
    57, 54, 92, 107, 132, 170, 227, 312, 86, 76, 136, 157, 190, 239, 312, 419};
// Peterson, Ahumada and Watson, "An improved detection model for DCT coefficient
// quantization" (1993): the thresholds of visibility, nearly flat.
constexpr std::array<int, 64> kPetersonAhumadaWatson{
    14, 10, 11, 14, 19, 25, 34, 45, 10, 11, 11, 12, 15, 20, 26, 33, 11, 11, 15, 18, 21, 25,
    31, 38, 14, 12, 18, 24, 28, 33, 39, 47, 19, 15, 21, 28, 36, 43, 51, 59, 25, 20, 25, 33,
    43, 54, 64, 74, 34, 26, 31, 39, 51, 64, 77, 91, 45, 33, 38, 47, 59, 74, 91, 108};

std::array<int, 64> Scaled(const std::array<int, 64>& base, int quality) {
    const long scale = jpeg_quality_scaling(std::clamp(quality, 0, 100));
    std::array<int, 64> values{};
    for (size_t i = 0; i < 64; ++i) {
        values[i] = int(std::clamp((long(base[i]) * scale + 50) / 100, 1L, 255L));
    }
    return values;
}

} // namespace

// The published sets give one table, used for chroma too: their chroma steps still scale with
// its own quality.
const std::array<TableSetInfo, 4> kTableSets{{
    {TableSet::AnnexK, "Annex K", "annex-k", kAnnexKLuma, kAnnexKChroma},
    {TableSet::Robidoux, "Robidoux", "robidoux", kRobidoux, kRobidoux},
    {TableSet::KleinSilversteinCarney, "Klein-Silverstein-Carney", "klein", kKleinSilversteinCarney,
     kKleinSilversteinCarney},
    {TableSet::PetersonAhumadaWatson, "Peterson-Ahumada-Watson", "peterson", kPetersonAhumadaWatson,
     kPetersonAhumadaWatson},
}};

const TableSetInfo& InfoOf(TableSet set) {
    return *std::find_if(kTableSets.begin(), kTableSets.end(),
                         [set](const TableSetInfo& info) { return info.set == set; });
}

LibraryTableValues TableValuesAt(TableSet set, int quality, int chromaQuality) {
    const TableSetInfo& info = InfoOf(set);
    return {Scaled(info.luma, quality), Scaled(info.chroma, chromaQuality)};
}
