/*
 * Estimates a JPEG's quality by reading its quantisation tables from the header and finding the
 * nearest of libjpeg's own tables. The pixels are not decoded. Nearness is the sum of absolute
 * differences over the table entries, and the lowest sum decides the quality, the exact flag and
 * the distance.
 */
#include "JpegQualityEstimate.h"

#include "JpegMarkers.h"
#include "JpegQuantisation.h"
#include "Libjpeg.h"

#include <array>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

using Tables = LibraryTableValues;

// libjpeg's tables at every quality, baseline-limited ([0]) and not ([1]).
const std::vector<std::array<Tables, 2>>& StandardTables() {
    // Built at the first call and shared by later ones; initialisation of a local static is
    // thread-safe. There are 101 elements so that the quality is the index; element 0 is not used.
    static const std::vector<std::array<Tables, 2>> tables = [] {
        std::vector<std::array<Tables, 2>> all(101);
        for (int quality = 1; quality <= 100; ++quality) {
            all[size_t(quality)] = {LibraryTablesAt(quality, true),
                                    LibraryTablesAt(quality, false)};
        }
        return all;
    }();
    return tables;
}

} // namespace

std::optional<QualityEstimate> EstimateJpegQuality(const QByteArray& bytes) {
    if (bytes.size() < 4 ||
        !StartsAsJpeg(reinterpret_cast<const uchar*>(bytes.constData()), size_t(bytes.size()))) {
        return std::nullopt;
    }
    LibjpegDecompressor decompressor;
    MemorySource source;
    source.SetBytes(reinterpret_cast<const uchar*>(bytes.constData()), size_t(bytes.size()));
    Tables found;
    bool haveChroma = false, read = false;
    decompressor.Run([&](jpeg_decompress_struct& info) {
        source.Attach(info);
        jpeg_read_header(&info, TRUE);
        // The tables the components use: the first (luma) and, in colour, the second.
        const int lumaSlot = info.comp_info[0].quant_tbl_no;
        const JQUANT_TBL* luma = info.quant_tbl_ptrs[lumaSlot];
        const JQUANT_TBL* chroma = nullptr;
        if (info.num_components >= 3) {
            chroma = info.quant_tbl_ptrs[info.comp_info[1].quant_tbl_no];
        }
        if (!luma) {
            return;
        }
        for (int i = 0; i < 64; ++i) {
            found.luma[size_t(i)] = luma->quantval[i];
            if (chroma) {
                found.chroma[size_t(i)] = chroma->quantval[i];
            }
        }
        haveChroma = chroma != nullptr;
        // Set only once the tables are copied, so a header that fails earlier, or has no luma
        // table, gives no estimate.
        read = true;
        jpeg_abort_decompress(&info);
    });
    if (!read) {
        return std::nullopt;
    }
    QualityEstimate best;
    long bestDifference = std::numeric_limits<long>::max();
    const auto& standard = StandardTables();
    for (int quality = 1; quality <= 100; ++quality) {
        for (const Tables& tables : standard[size_t(quality)]) {
            long difference = 0;
            for (size_t i = 0; i < 64; ++i) {
                difference += std::labs(long(found.luma[i]) - tables.luma[i]);
                if (haveChroma) {
                    difference += std::labs(long(found.chroma[i]) - tables.chroma[i]);
                }
            }
            // The strict comparison keeps the first of equal matches, hence the lower quality on a
            // tie. Where the limited and unlimited tables are the same, either gives the same
            // quality.
            if (difference < bestDifference) {
                bestDifference = difference;
                best.quality = quality;
            }
        }
    }
    best.exact = bestDifference == 0;
    // Divides by the number of entries compared: a sum of 64 is 0.5 for a colour file with 128
    // entries and 1.0 for a grey one with 64.
    best.distance = double(bestDifference) / (haveChroma ? 128 : 64);
    return best;
}
