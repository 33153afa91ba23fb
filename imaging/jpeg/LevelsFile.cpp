#include "LevelsFile.h"

#include "Libjpeg.h"
#include "LibjpegSettings.h"

#include <algorithm>
#include <array>

namespace {

void AddTable(jpeg_compress_struct& info, int which, const std::array<int, 64>& values) {
    std::array<unsigned int, 64> table{};
    std::copy(values.begin(), values.end(), table.begin());
    jpeg_add_quant_table(&info, which, table.data(), 100, TRUE); // 100: the values as they are
}

int RoundedUp(int value, int multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

} // namespace

std::optional<QByteArray> WriteLevelsFile(const PictureDct& dct, const PictureLevels& levels,
                                          const LibraryTableValues& values,
                                          const JpegSettings& settings,
                                          const JpegMetadata& metadata) {
    if (settings.subsampling != dct.subsampling || levels.planes.size() != dct.planes.size() ||
        !metadata.Fits()) {
        return std::nullopt;
    }
    LibjpegCompressor library;
    MemoryDestination destination;
    destination.Attach(library.Info());
    std::array<jvirt_barray_ptr, 3> arrays{};
    const bool written = library.Run([&](jpeg_compress_struct& info) {
        SetUpCompressor(info, dct.size, 50, settings);
        AddTable(info, 0, values.luma);
        AddTable(info, 1, values.chroma);
        // The library's own arrays, whole MCUs of blocks as its coder reads them; it codes the
        // blocks past the picture's edge itself.
        for (size_t c = 0; c < dct.planes.size(); ++c) {
            const DctPlane& plane = dct.planes[c];
            arrays[c] = info.mem->request_virt_barray(
                reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, TRUE,
                JDIMENSION(RoundedUp(plane.blocksAcross, plane.hSamp)),
                JDIMENSION(RoundedUp(plane.blocksDown, plane.vSamp)), JDIMENSION(plane.vSamp));
        }
        info.mem->realize_virt_arrays(reinterpret_cast<j_common_ptr>(&info));
        for (size_t c = 0; c < dct.planes.size(); ++c) {
            const DctPlane& plane = dct.planes[c];
            for (int y = 0; y < plane.blocksDown; ++y) {
                JBLOCKARRAY row = info.mem->access_virt_barray(
                    reinterpret_cast<j_common_ptr>(&info), arrays[c], JDIMENSION(y), 1, TRUE);
                std::copy_n(levels.Block(dct, c, 0, y), size_t(plane.blocksAcross) * 64,
                            &row[0][0][0]);
            }
        }
        jpeg_write_coefficients(&info, arrays.data());
        WriteMetadata(info, metadata);
        jpeg_finish_compress(&info);
    });
    if (!written) {
        return std::nullopt;
    }
    QByteArray file;
    file.reserve(qsizetype(destination.Size()));
    destination.ForEachPart([&](const uchar* bytes, size_t size) {
        file.append(reinterpret_cast<const char*>(bytes), qsizetype(size));
    });
    return file;
}

std::optional<QByteArray> WriteRecipeFile(const PictureDct& dct, const FileRecipe& recipe,
                                          const JpegMetadata& metadata, QThreadPool& pool,
                                          std::stop_token stop) {
    const LibraryTableValues values = recipe.Values();
    const auto levels = ChooseLevels(dct, values, recipe.levels, pool, stop);
    if (!levels || stop.stop_requested()) {
        return std::nullopt;
    }
    return WriteLevelsFile(dct, *levels, values, recipe.settings, metadata);
}
