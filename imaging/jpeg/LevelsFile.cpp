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

// The library's compressor set up for a file of `dct`'s picture, its coefficient arrays in
// memory and their rows given out to be filled with levels, then the file written from them.
class LevelsWriter {
public:
    // False when the library cannot take the settings.
    bool Prepare(const PictureDct& dct, const LibraryTableValues& values,
                 const JpegSettings& settings) {
        destination_.Attach(library_.Info());
        rows_.rows.assign(dct.planes.size(), {});
        return library_.Run([&](jpeg_compress_struct& info) {
            SetUpCompressor(info, dct.size, 50, settings);
            AddTable(info, 0, values.luma);
            AddTable(info, 1, values.chroma);
            // Whole MCUs of blocks, as the library's coder reads them; it codes the blocks past
            // the picture's edge itself. All rows are reached at once, so they stay in place.
            const auto common = reinterpret_cast<j_common_ptr>(&info);
            for (size_t c = 0; c < dct.planes.size(); ++c) {
                const DctPlane& plane = dct.planes[c];
                const auto down = JDIMENSION(RoundedUp(plane.blocksDown, plane.vSamp));
                arrays_[c] = info.mem->request_virt_barray(
                    common, JPOOL_IMAGE, TRUE,
                    JDIMENSION(RoundedUp(plane.blocksAcross, plane.hSamp)), down, down);
            }
            info.mem->realize_virt_arrays(common);
            for (size_t c = 0; c < dct.planes.size(); ++c) {
                const auto down =
                    JDIMENSION(RoundedUp(dct.planes[c].blocksDown, dct.planes[c].vSamp));
                JBLOCKARRAY rows = info.mem->access_virt_barray(common, arrays_[c], 0, down, TRUE);
                for (int y = 0; y < dct.planes[c].blocksDown; ++y) {
                    rows_.rows[c].push_back(&rows[y][0][0]);
                }
            }
        });
    }

    PictureLevels& Rows() { return rows_; }

    // The file of the levels in the rows, with `metadata`.
    std::optional<QByteArray> Write(const JpegMetadata& metadata) {
        const bool written = library_.Run([&](jpeg_compress_struct& info) {
            jpeg_write_coefficients(&info, arrays_.data());
            WriteMetadata(info, metadata);
            jpeg_finish_compress(&info);
        });
        if (!written) {
            return std::nullopt;
        }
        QByteArray file;
        file.reserve(qsizetype(destination_.Size()));
        destination_.ForEachPart([&](const uchar* bytes, size_t size) {
            file.append(reinterpret_cast<const char*>(bytes), qsizetype(size));
        });
        return file;
    }

private:
    LibjpegCompressor library_;
    MemoryDestination destination_;
    std::array<jvirt_barray_ptr, 3> arrays_{};
    PictureLevels rows_;
};

} // namespace

std::optional<QByteArray> WriteRecipeFile(const QImage& picture, const FileRecipe& recipe,
                                          const JpegMetadata& metadata, QThreadPool& pool,
                                          std::stop_token stop) {
    const JpegSettings::Subsampling subsampling = recipe.settings.subsampling;
    const PictureDct layout = DctLayout(picture.size(), subsampling, false);
    const LibraryTableValues values = recipe.Values();
    LevelsWriter writer;
    if (!metadata.Fits() || !writer.Prepare(layout, values, recipe.settings) ||
        !ChooseLevels(picture, subsampling, values, recipe.levels, writer.Rows(), pool, stop)) {
        return std::nullopt;
    }
    return writer.Write(metadata);
}
