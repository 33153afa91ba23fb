#include "DctCoding.h"

#include "JpegEncoder.h"
#include "JpegQuantisation.h"
#include "LibjpegErrors.h"
#include "LibjpegSettings.h"

#include <algorithm>
#include <array>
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
    QualityTables tables;
    int firstMcuRow = 0; // the picture's MCU row at the library's first
    const std::function<bool()>& cancelled;
    std::array<Plane, 3> planes;
    std::array<Plane, 3> scratch; // the library holds every component's rows at once
    std::array<jvirt_barray_ptr, 3> arrays{};
    size_t requested = 0;
    decltype(jpeg_memory_mgr::access_virt_barray) libraryAccess = nullptr;
    decltype(jpeg_memory_mgr::request_virt_barray) libraryRequest = nullptr;

    BlockSource(const PictureDct& blocks, int quality, const std::function<bool()>& stop)
        : dct(blocks), tables(QualityTablesFor(quality)), cancelled(stop) {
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
        if (source.cancelled && source.cancelled()) {
            info->err->msg_code = JERR_BAD_VIRTUAL_ACCESS;
            info->err->error_exit(info); // leaves through the caller's setjmp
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

// Counts what the compressor writes, through a small buffer used over and over.
struct CountingDestination {
    jpeg_destination_mgr library{};
    std::array<JOCTET, 64 * 1024> buffer;
    qint64 bytes = 0;

    static CountingDestination& Of(j_compress_ptr info) {
        return *reinterpret_cast<CountingDestination*>(info->dest);
    }
    static void Init(j_compress_ptr info) {
        CountingDestination& out = Of(info);
        out.bytes = 0;
        out.library.next_output_byte = out.buffer.data();
        out.library.free_in_buffer = out.buffer.size();
    }
    static boolean Empty(j_compress_ptr info) {
        CountingDestination& out = Of(info);
        out.bytes += qint64(out.buffer.size());
        out.library.next_output_byte = out.buffer.data();
        out.library.free_in_buffer = out.buffer.size();
        return TRUE;
    }
    static void Term(j_compress_ptr info) {
        CountingDestination& out = Of(info);
        out.bytes += qint64(out.buffer.size() - out.library.free_in_buffer);
    }
};

struct Compressor {
    jpeg_compress_struct info{};
    LibjpegErrors errors;
    CountingDestination destination;

    Compressor() {
        errors.Install(info);
        jpeg_create_compress(&info);
        destination.library.init_destination = CountingDestination::Init;
        destination.library.empty_output_buffer = CountingDestination::Empty;
        destination.library.term_destination = CountingDestination::Term;
        info.dest = &destination.library;
    }
    ~Compressor() { jpeg_destroy_compress(&info); }

    // Only plain data lives in this frame, as longjmp may land here.
    bool Run(BlockSource& source, const QSize& size, int quality, const JpegSettings& settings,
             const JpegMetadata& metadata) {
        if (setjmp(errors.jump)) {
            return false;
        }
        SetUpCompressor(info, size, quality, settings);
        source.Install(reinterpret_cast<j_common_ptr>(&info));
        jpeg_write_coefficients(&info, source.arrays.data());
        WriteMetadata(info, metadata);
        jpeg_finish_compress(&info);
        return true;
    }
};

// The file of a strip as the decoder reads it: the headers of a baseline file at the quality,
// with the strip's size, and no entropy-coded data.
std::vector<uchar> EmptyFile(const QSize& size, int quality, const JpegSettings& settings) {
    QImage tiny(8, 8, QImage::Format_RGB32);
    tiny.fill(Qt::gray);
    JpegEncoder encoder;
    if (!encoder.Encode(tiny, tiny.rect(), quality, settings.SamePixels())) {
        return {};
    }
    const qint64 scan = ScanDataOffset(encoder.Data(), encoder.Size());
    if (scan < 0) {
        return {};
    }
    std::vector<uchar> file(encoder.Data(), encoder.Data() + scan);
    for (size_t at = 2; at + 9 <= file.size();) {
        if (file[at + 1] == 0xC0) { // the frame header: height, then width
            file[at + 5] = uchar(size.height() >> 8), file[at + 6] = uchar(size.height());
            file[at + 7] = uchar(size.width() >> 8), file[at + 8] = uchar(size.width());
            file.push_back(0xFF);
            file.push_back(JPEG_EOI);
            return file;
        }
        at += 2 + (size_t(file[at + 2]) << 8 | file[at + 3]);
    }
    return {};
}

struct Decompressor {
    jpeg_decompress_struct info{};
    LibjpegErrors errors;

    Decompressor() {
        errors.Install(info);
        jpeg_create_decompress(&info);
    }
    ~Decompressor() { jpeg_destroy_decompress(&info); }

    // Reads the strip's rows, those from `first` (the picture's row at `skip`) on into
    // `target`. Only plain data lives in this frame, as longjmp may land here.
    bool Run(BlockSource& source, const std::vector<uchar>& file, int skip, int first, int rows,
             const std::function<uchar*(int)>& target, uchar* unused) {
        if (setjmp(errors.jump)) {
            return false;
        }
        jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
        jpeg_read_header(&info, TRUE);
        source.Install(reinterpret_cast<j_common_ptr>(&info));
        // Buffered-image mode decodes from the coefficient arrays, which are the shared blocks.
        info.buffered_image = TRUE;
        info.out_color_space = kRgb32ColourSpace;
        info.dct_method = JDCT_ISLOW;
        jpeg_start_decompress(&info);
        jpeg_start_output(&info, info.input_scan_number);
        for (int line = 0; line < skip + rows; ++line) {
            JSAMPROW row = line < skip ? unused : target(first + line - skip);
            if (row == nullptr || jpeg_read_scanlines(&info, &row, 1) != 1) {
                return false;
            }
        }
        jpeg_abort_decompress(&info);
        return true;
    }
};

} // namespace

std::optional<qint64> CodedFileBytes(const PictureDct& dct, int quality,
                                     const JpegSettings& settings, const JpegMetadata& metadata,
                                     const std::function<bool()>& cancelled) {
    if (settings.subsampling != dct.subsampling || metadata.exif.size() > 65533) {
        return std::nullopt;
    }
    BlockSource source(dct, quality, cancelled);
    Compressor compressor;
    if (!compressor.Run(source, dct.size, quality, settings, metadata)) {
        return std::nullopt;
    }
    return compressor.destination.bytes;
}

bool DecodeDctRows(const PictureDct& dct, int quality, int firstRow, int endRow,
                   const std::function<uchar*(int y)>& target,
                   const std::function<bool()>& cancelled) {
    const int mcuHeight = dct.McuHeight();
    const int height = dct.size.height();
    if (firstRow < 0 || endRow > height || firstRow >= endRow) {
        return false;
    }
    // A block row of context on each side, for the smoothing of the chroma.
    const int firstMcuRow = std::max(0, firstRow / mcuHeight - 1);
    const int endMcuRow = std::min(dct.McuRows(), (endRow + mcuHeight - 1) / mcuHeight + 1);
    const int top = firstMcuRow * mcuHeight;
    const int stripHeight = std::min(height, endMcuRow * mcuHeight) - top;
    const std::vector<uchar> file =
        EmptyFile(QSize(dct.size.width(), stripHeight), quality, {dct.subsampling});
    if (file.empty()) {
        return false;
    }
    BlockSource source(dct, quality, cancelled);
    source.firstMcuRow = firstMcuRow;
    std::vector<uchar> unused(size_t(dct.size.width()) * 4);
    Decompressor decompressor;
    return decompressor.Run(source, file, firstRow - top, firstRow, endRow - firstRow, target,
                            unused.data());
}

bool DecodeDctRows(const PictureDct& dct, int quality, int firstRow, int endRow, QImage& out,
                   const std::function<bool()>& cancelled) {
    if (out.width() != dct.size.width() || out.height() < endRow - firstRow ||
        out.format() != QImage::Format_RGB32) {
        return false;
    }
    return DecodeDctRows(
        dct, quality, firstRow, endRow, [&](int y) { return out.scanLine(y - firstRow); },
        cancelled);
}
