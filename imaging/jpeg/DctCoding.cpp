#include "DctCoding.h"

#include "JpegMarkers.h"
#include "Libjpeg.h"
#include "LibjpegSettings.h"
#include "ProgressiveSize.h"
#include "WorkerPools.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

#include <jerror.h>

namespace {

// Stands in for the library's whole-image coefficient arrays. The library reaches such
// arrays only through its memory manager's methods, which an application may replace: these
// hand out a plane's block rows quantised from the shared blocks when read, and a scratch
// buffer when written (the decoder's pass over the empty scan writes nothing worth keeping).
struct BlockSource {
    struct Plane {
        int blocksPerRow = 0;
        std::vector<JCOEF> coefficients;
        std::vector<JBLOCKROW> rows;

        // Rows whose blocks the caller fills.
        JBLOCKARRAY Pointers(JDIMENSION count) {
            coefficients.resize(size_t(blocksPerRow) * 64 * count);
            rows.resize(count);
            for (JDIMENSION r = 0; r < count; ++r) {
                rows[r] = reinterpret_cast<JBLOCKROW>(coefficients.data() +
                                                      size_t(r) * size_t(blocksPerRow) * 64);
            }
            return rows.data();
        }
    };

    const PictureDct& dct;
    const QualityTables& tables;
    int firstMcuRow = 0; // the picture's MCU row at the library's first
    std::stop_token stop;
    std::array<Plane, 3> planes;
    std::array<Plane, 3> scratch; // the library holds every component's rows at once
    std::array<jvirt_barray_ptr, 3> arrays{};
    size_t requested = 0;
    decltype(jpeg_memory_mgr::access_virt_barray) libraryAccess = nullptr;
    decltype(jpeg_memory_mgr::request_virt_barray) libraryRequest = nullptr;

    BlockSource(const PictureDct& blocks, const QualityTables& quantisation,
                std::stop_token stopToken)
        : dct(blocks), tables(quantisation), stop(std::move(stopToken)) {
        for (size_t c = 0; c < dct.planes.size(); ++c) {
            const DctPlane& plane = dct.planes[c];
            // Rounded up to whole MCUs, as the library's own arrays are.
            planes[c].blocksPerRow =
                (plane.blocksAcross + plane.hSamp - 1) / plane.hSamp * plane.hSamp;
            arrays[c] = reinterpret_cast<jvirt_barray_ptr>(&planes[c]);
        }
    }

    void Install(j_common_ptr info) {
        info->client_data = this;
        libraryAccess = info->mem->access_virt_barray;
        libraryRequest = info->mem->request_virt_barray;
        info->mem->access_virt_barray = Access;
        info->mem->request_virt_barray = Request;
    }

    static BlockSource& Of(j_common_ptr info) {
        return *static_cast<BlockSource*>(info->client_data);
    }

    void Fill(size_t c, JDIMENSION start, JDIMENSION count, JBLOCKARRAY rows) const {
        const DctPlane& plane = dct.planes[c];
        const QuantTable& table = tables.ForPlane(c);
        const int blocksPerRow = planes[c].blocksPerRow;
        for (JDIMENSION r = 0; r < count; ++r) {
            const int y = int(start + r) + firstMcuRow * plane.vSamp;
            int x = 0;
            if (y < plane.blocksDown) {
                table.Quantise(plane.Block(0, y), &rows[r][0][0], size_t(plane.blocksAcross));
                x = plane.blocksAcross;
            }
            // Below or right of the picture: never coded, but kept at 0.
            std::fill_n(&rows[r][x][0], size_t(blocksPerRow - x) * 64, JCOEF(0));
        }
    }

    static JBLOCKARRAY Access(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION start,
                              JDIMENSION count, boolean writable) {
        BlockSource& source = Of(info);
        const auto found = std::find(source.arrays.begin(), source.arrays.end(), array);
        if (found == source.arrays.end() || !array) {
            return source.libraryAccess(info, array, start, count, writable);
        }
        if (source.stop.stop_requested()) {
            info->err->msg_code = JERR_BAD_VIRTUAL_ACCESS;
            info->err->error_exit(info); // ends the coder's Run
        }
        const size_t c = size_t(found - source.arrays.begin());
        if (writable) { // what is written there is never read
            source.scratch[c].blocksPerRow = source.planes[c].blocksPerRow;
            return source.scratch[c].Pointers(count);
        }
        JBLOCKARRAY rows = source.planes[c].Pointers(count);
        source.Fill(c, start, count, rows);
        return rows;
    }

    // The decoder asks for its arrays component by component.
    static jvirt_barray_ptr Request(j_common_ptr info, int pool, boolean preZero,
                                    JDIMENSION blocksPerRow, JDIMENSION rows,
                                    JDIMENSION maxAccess) {
        BlockSource& source = Of(info);
        if (source.requested >= source.dct.planes.size()) {
            return source.libraryRequest(info, pool, preZero, blocksPerRow, rows, maxAccess);
        }
        return source.arrays[source.requested++];
    }
};

// Codes the blocks into a counter: the file's size without its bytes.
struct Compressor {
    LibjpegCompressor library;
    MemoryDestination destination{MemoryDestination::Keep::CountOnly};

    Compressor() { destination.Attach(library.Info()); }

    bool Run(BlockSource& source, const QSize& size, const QualityCoding& coding) {
        return library.Run([&](jpeg_compress_struct& info) {
            SetUpCompressor(info, size, coding.quality, coding.settings);
            source.Install(reinterpret_cast<j_common_ptr>(&info));
            jpeg_write_coefficients(&info, source.arrays.data());
            WriteMetadata(info, coding.metadata);
            jpeg_finish_compress(&info);
        });
    }
};

// The file of a strip as the decoder reads it: the set-up's headers with the strip's size, and
// no entropy-coded data.
std::vector<uchar> StripFile(const QualityCoding& coding, const QSize& size) {
    std::vector<uchar> file = coding.stripHeaders;
    const size_t at = coding.frameAt; // the frame header: its length and precision, then the size
    file[at + 5] = uchar(size.height() >> 8), file[at + 6] = uchar(size.height());
    file[at + 7] = uchar(size.width() >> 8), file[at + 8] = uchar(size.width());
    file.push_back(0xFF);
    file.push_back(JpegMarker::kEndOfImage);
    return file;
}

// Reads a strip's rows, those from `first` (the picture's row at `skip`) on into `target`.
bool DecodeStrip(BlockSource& source, const std::vector<uchar>& file, int skip, int first, int rows,
                 const std::function<uchar*(int)>& target, uchar* unused) {
    LibjpegDecompressor decompressor;
    MemorySource input;
    input.SetBytes(file.data(), file.size());
    bool whole = true;
    return decompressor.Run([&](jpeg_decompress_struct& info) {
        input.Attach(info);
        jpeg_read_header(&info, TRUE);
        source.Install(reinterpret_cast<j_common_ptr>(&info));
        // Buffered-image mode decodes from the coefficient arrays, which are the shared blocks.
        info.buffered_image = TRUE;
        info.out_color_space = kRgb32ColourSpace;
        info.dct_method = JDCT_ISLOW;
        jpeg_start_decompress(&info);
        jpeg_start_output(&info, info.input_scan_number);
        for (int line = 0; line < skip + rows && whole; ++line) {
            JSAMPROW row = line < skip ? unused : target(first + line - skip);
            whole = row != nullptr && jpeg_read_scanlines(&info, &row, 1) == 1;
        }
        jpeg_abort_decompress(&info);
    }) && whole;
}

} // namespace

std::optional<CodedSize> CodedFileBytes(const PictureDct& dct, const QualityCoding& coding,
                                        std::stop_token stop, QThreadPool* pieces, qint64 within) {
    if (coding.settings.subsampling != dct.subsampling) {
        return std::nullopt;
    }
    if (coding.settings.progressive) {
        return ProgressiveFileBytes(dct, coding, stop, pieces, within);
    }
    BlockSource source(dct, coding.tables, stop);
    Compressor compressor;
    if (!compressor.Run(source, dct.size, coding)) {
        return std::nullopt;
    }
    return CodedSize{qint64(compressor.destination.Size()), true};
}

bool DecodeDctRows(const PictureDct& dct, const QualityCoding& coding, int firstRow, int endRow,
                   const std::function<uchar*(int y)>& target, std::stop_token stop) {
    const int mcuHeight = dct.McuHeight();
    const int height = dct.size.height();
    if (firstRow < 0 || endRow > height || firstRow >= endRow ||
        coding.settings.subsampling != dct.subsampling || coding.stripHeaders.empty()) {
        return false;
    }
    // A block row of context on each side, for the smoothing of the chroma.
    const int firstMcuRow = std::max(0, firstRow / mcuHeight - 1);
    const int endMcuRow = std::min(dct.McuRows(), (endRow + mcuHeight - 1) / mcuHeight + 1);
    const int top = firstMcuRow * mcuHeight;
    const int stripHeight = std::min(height, endMcuRow * mcuHeight) - top;
    const std::vector<uchar> file = StripFile(coding, QSize(dct.size.width(), stripHeight));
    BlockSource source(dct, coding.tables, stop);
    source.firstMcuRow = firstMcuRow;
    std::vector<uchar> unused(size_t(dct.size.width()) * 4);
    return DecodeStrip(source, file, firstRow - top, firstRow, endRow - firstRow, target,
                       unused.data());
}

bool DecodeDctRows(const PictureDct& dct, const QualityCoding& coding, int firstRow, int endRow,
                   QImage& out, std::stop_token stop) {
    if (out.width() != dct.size.width() || out.height() < endRow - firstRow ||
        out.format() != QImage::Format_RGB32) {
        return false;
    }
    return DecodeDctRows(
        dct, coding, firstRow, endRow, [&](int y) { return out.scanLine(y - firstRow); }, stop);
}

QImage DecodeDctPicture(const PictureDct& dct, const QualityCoding& coding, std::stop_token stop,
                        QThreadPool& pool) {
    constexpr int kStripRows = 256;
    QImage copy(dct.size, QImage::Format_RGB32);
    if (copy.isNull()) {
        return {};
    }
    uchar* const rows = copy.bits(); // detached once, here, not by every strip
    const qsizetype stride = copy.bytesPerLine();
    std::atomic<bool> failed = false;
    const int height = dct.size.height();
    ParallelFor((height + kStripRows - 1) / kStripRows,
                [&](int strip) {
                    const int first = strip * kStripRows;
                    if (failed || !DecodeDctRows(
                                      dct, coding, first, std::min(height, first + kStripRows),
                                      [&](int y) { return rows + qsizetype(y) * stride; }, stop)) {
                        failed = true;
                    }
                },
                pool);
    return failed ? QImage() : copy;
}
