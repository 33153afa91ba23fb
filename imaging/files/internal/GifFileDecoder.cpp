/*
 * Walks a GIF's records up to the first image, noting the transparent index from extensions on the
 * way, then maps that frame's rows through a palette onto a transparent canvas. giflib reads
 * strictly forward through MemoryInput, so the steps must follow the order of the file. A failure
 * before any row is decoded gives a null image; a later one keeps the rows already drawn and still
 * sets the problem.
 */
#include "GifFileDecoder.h"

#include "ReadProblem.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

struct MemoryInput {
    const QByteArray& bytes;
    qsizetype at = 0;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int wanted) {
    auto* input = static_cast<MemoryInput*>(gif->UserData);
    // Near the end fewer bytes than wanted are given, and 0 at the end; giflib takes a short count
    // as a failed read.
    const int count =
        static_cast<int>(std::min<qsizetype>(wanted, input->bytes.size() - input->at));
    std::memcpy(out, input->bytes.constData() + input->at, static_cast<size_t>(count));
    input->at += count;
    return count;
}

struct GifCloser {
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

// The rows of a frame in the order they are stored: interlaced frames in four passes.
std::vector<int> StoredRowOrder(int height, bool interlaced) {
    std::vector<int> rows;
    rows.reserve(static_cast<size_t>(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y) {
            rows.push_back(y);
        }
        return rows;
    }
    // Each pair is a pass's first row and step. A frame 10 rows high is stored as rows 0, 8, then
    // 4, then 2, 6, then 1, 3, 5, 7, 9.
    for (const auto& [first, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
        for (int y = first; y < height; y += step) {
            rows.push_back(y);
        }
    }
    return rows;
}

// Skips an extension's data blocks; the transparent index when it is a graphic control one.
bool ReadExtension(GifFileType* gif, std::optional<int>& transparent) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK) {
        return false;
    }
    // block[0] is the length of the data that follows it; a graphic control block needs four
    // bytes.
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock control{};
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK &&
            control.TransparentColor != NO_TRANSPARENT_COLOR) {
            transparent = control.TransparentColor;
        }
    }
    // giflib sets `block` to null after the last one. Stopping earlier would make the next record
    // be read from the middle of this extension.
    while (block) {
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) {
            return false;
        }
    }
    return true;
}

} // namespace

QImage DecodeGifFile(const QByteArray& bytes, ReadProblem* problem) {
    ReadProblem ignored;
    ReadProblem& why = problem ? *problem : ignored;
    // giflib keeps a pointer to `input`, so it is declared before `gif` and outlives it.
    MemoryInput input{bytes};
    int error = 0;
    const GifFile gif(DGifOpen(&input, ReadFromMemory, &error));
    // Sets the problem and gives a null image, so it serves as a return value, or alone for its
    // effect once rows are drawn.
    auto damaged = [&](int code) {
        const char* message = GifErrorString(code);
        why = ReadProblem::DamagedBy(QString::fromLatin1(message ? message : "GIF error"));
        return QImage();
    };
    if (!gif) {
        // With no file object there is no gif->Error, so the code comes from DGifOpen.
        return damaged(error);
    }
    if (!FitsPictureAllocationLimit(QSize(gif->SWidth, gif->SHeight))) {
        why = ReadProblem::TooLarge(QSize(gif->SWidth, gif->SHeight));
        return {};
    }
    std::optional<int> transparent;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) != GIF_OK) {
            return damaged(gif->Error);
        }
        if (record == TERMINATE_RECORD_TYPE) {
            return damaged(D_GIF_ERR_NO_IMAG_DSCR); // no frame at all
        }
        if (record == EXTENSION_RECORD_TYPE) {
            if (!ReadExtension(gif.get(), transparent)) {
                return damaged(gif->Error);
            }
            continue;
        }
        if (record == IMAGE_DESC_RECORD_TYPE) {
            break;
        }
    }
    if (DGifGetImageDesc(gif.get()) != GIF_OK) {
        return damaged(gif->Error);
    }
    const GifImageDesc& frame = gif->Image;
    // The frame's own colour table goes before the file's global one.
    const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colours || frame.Width <= 0 || frame.Height <= 0) {
        return damaged(!colours ? D_GIF_ERR_NO_COLOR_MAP : D_GIF_ERR_WRONG_RECORD);
    }
    // Outside the first frame the canvas is transparent, as browsers show it; so is any
    // index beyond the colour table and any row the data never delivers.
    QImage canvas(gif->SWidth, gif->SHeight, QImage::Format_ARGB32);
    if (canvas.isNull()) {
        return {};
    }
    canvas.fill(Qt::transparent);
    // A pixel is one byte, so with 256 entries no value can index past the palette, however few
    // colours the file has.
    std::vector<QRgb> palette(256, qRgba(0, 0, 0, 0));
    for (int i = 0; i < std::min(colours->ColorCount, 256); ++i) {
        const GifColorType& c = colours->Colors[i];
        palette[static_cast<size_t>(i)] = qRgb(c.Red, c.Green, c.Blue);
    }
    if (transparent && *transparent >= 0 && *transparent < 256) {
        // Done after the colours are filled in, or the table's colour would overwrite the
        // transparency.
        palette[static_cast<size_t>(*transparent)] = qRgba(0, 0, 0, 0);
    }
    std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
    const int left = std::max(0, frame.Left);
    // The frame is clipped to the canvas: on one 100 wide, a frame at 90 of width 20 draws x from
    // 90 to 99, which are pixels 0 to 9 of its line.
    const int right = std::min(canvas.width(), frame.Left + frame.Width);
    int rowsRead = 0;
    for (const int row : StoredRowOrder(frame.Height, frame.Interlace)) {
        // An interlaced frame cannot stop here, since later passes return to rows higher up.
        if (!frame.Interlace && frame.Top + row >= canvas.height()) {
            break; // the rest lies below the canvas
        }
        if (DGifGetLine(gif.get(), line.data(), frame.Width) != GIF_OK) {
            damaged(gif->Error); // damaged or cut short: what came before stays
            break;
        }
        ++rowsRead;
        const int y = frame.Top + row;
        if (y < 0 || y >= canvas.height()) {
            // The row had to be decoded all the same: the compressed data is one stream, and the
            // rows after it depend on it.
            continue;
        }
        auto* out = reinterpret_cast<QRgb*>(canvas.scanLine(y));
        for (int x = left; x < right; ++x) {
            out[x] = palette[line[static_cast<size_t>(x - frame.Left)]];
        }
    }
    // The canvas would be wholly transparent, so a null image is given instead.
    if (rowsRead == 0) {
        return damaged(gif->Error);
    }
    return canvas;
}
