#include "JpegFileDecoder.h"

#include "ImageService.h"

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>
#include <vector>

namespace {

struct ErrorManager {
    jpeg_error_mgr library{};
    std::jmp_buf jump{};
    bool inScanData = false; // past the headers: corrupt data now ends the picture
    bool stoppedEarly = false;
};

ErrorManager& ErrorsOf(j_common_ptr info) {
    return *reinterpret_cast<ErrorManager*>(info->err);
}

[[noreturn]] void OnError(j_common_ptr info) {
    std::longjmp(ErrorsOf(info).jump, 1);
}

void OnMessage(j_common_ptr info, int level) {
    ErrorManager& errors = ErrorsOf(info);
    // level < 0 is a warning: corrupt or missing data. Headers with stray bytes are common
    // and harmless; inside the scan data a warning means the rest cannot be trusted.
    if (level < 0 && errors.inScanData) {
        errors.stoppedEarly = true;
        std::longjmp(errors.jump, 1);
    }
}

void OnProgress(j_common_ptr info) {
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > kJpegMaxScans) {
        ErrorsOf(info).stoppedEarly = false;
        std::longjmp(ErrorsOf(info).jump, 1);
    }
}

// Owns libjpeg's decompressor for one file.
struct JpegReader {
    jpeg_decompress_struct info{};
    ErrorManager errors;
    jpeg_progress_mgr progress{};

    JpegReader() {
        info.err = jpeg_std_error(&errors.library);
        errors.library.error_exit = OnError;
        errors.library.emit_message = OnMessage;
        jpeg_create_decompress(&info);
        progress.progress_monitor = OnProgress;
        info.progress = &progress;
        info.mem->max_memory_to_use = static_cast<long>(kPictureAllocationLimitMB) * 1024 * 1024;
    }
    ~JpegReader() { jpeg_destroy_decompress(&info); }
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;
};

bool ReadHeader(JpegReader& reader, const QByteArray& bytes) {
    if (setjmp(reader.errors.jump)) {
        return false;
    }
    jpeg_mem_src(&reader.info, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&reader.info, TRUE);
    return true;
}

// CMYK as Adobe writes it (inverted) or plainly, to RGB32.
void CmykToRgb32(const uchar* cmyk, QRgb* out, int width, bool inverted) {
    for (int x = 0; x < width; ++x, cmyk += 4) {
        int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        }
        out[x] = qRgb(c * k / 255, m * k / 255, y * k / 255);
    }
}

// Decodes the scan data into `picture`; returns the number of rows written, or -1 when the
// file must be refused. Only plain data lives in this frame, as longjmp may land here.
int DecodeRows(JpegReader& reader, QImage& picture, std::vector<uchar>& cmykRow) {
    volatile int rows = 0;
    if (setjmp(reader.errors.jump)) {
        return reader.errors.stoppedEarly ? rows : -1;
    }
    reader.errors.inScanData = true;
    jpeg_start_decompress(&reader.info);
    const bool cmyk = reader.info.out_color_space == JCS_CMYK;
    const int height = static_cast<int>(reader.info.output_height);
    while (rows < height) {
        JSAMPROW row = cmyk ? cmykRow.data() : picture.scanLine(rows);
        if (jpeg_read_scanlines(&reader.info, &row, 1) != 1) {
            break;
        }
        if (cmyk) {
            CmykToRgb32(cmykRow.data(), reinterpret_cast<QRgb*>(picture.scanLine(rows)),
                        picture.width(), reader.info.saw_Adobe_marker);
        }
        rows = rows + 1;
    }
    if (rows == height) {
        jpeg_finish_decompress(&reader.info);
    }
    return rows;
}

} // namespace

QImage DecodeJpegFile(const QByteArray& bytes) {
    JpegReader reader;
    if (!ReadHeader(reader, bytes)) {
        return {};
    }
    const int width = static_cast<int>(reader.info.image_width);
    const int height = static_cast<int>(reader.info.image_height);
    if (!FitsPictureAllocationLimit(QSize(width, height))) {
        return {};
    }
    const bool cmyk =
        reader.info.jpeg_color_space == JCS_CMYK || reader.info.jpeg_color_space == JCS_YCCK;
    reader.info.out_color_space =
        cmyk ? JCS_CMYK
             : (QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRX : JCS_EXT_XRGB);
    reader.info.dct_method = JDCT_ISLOW;

    QImage picture(width, height, QImage::Format_RGB32);
    if (picture.isNull()) {
        return {};
    }
    std::vector<uchar> cmykRow(cmyk ? static_cast<size_t>(width) * 4 : 0);
    const int rows = DecodeRows(reader, picture, cmykRow);
    if (rows < 0) {
        return {};
    }
    // Rows the stream never delivered show the panel's white, never stale memory.
    for (int y = rows; y < height; ++y) {
        std::fill_n(reinterpret_cast<QRgb*>(picture.scanLine(y)), width, qRgb(255, 255, 255));
    }
    return picture;
}
