/*
 * Takes a HEIF file through libheif's stages, from context to primary image handle to decoded
 * image, then copies the pixels into a QImage that no longer depends on the library's memory. The
 * claimed size is checked between handle and decoding, so an oversized picture costs no pixel
 * memory. Each libheif object is held by a unique_ptr and released on every way out, the later
 * ones first. A failure fills in the problem and gives a null image.
 */
#include "HeifFileDecoder.h"

#include "ReadProblem.h"

#include <libheif/heif.h>

#include <memory>

namespace {

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};

} // namespace

QImage DecodeHeifFile(const QByteArray& bytes, ReadProblem* problem) {
    ReadProblem ignored;
    ReadProblem& why = problem ? *problem : ignored;
    const auto damaged = [&why](const heif_error& error) {
        // The library's text is copied at once, with line breaks and runs of spaces made single
        // spaces.
        why = ReadProblem::DamagedBy(QString::fromUtf8(error.message).simplified());
        return QImage();
    };
    const std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context) {
        return damaged({heif_error_Memory_allocation_error, heif_suberror_Unspecified, ""});
    }
    // `bytes` outlives the context: it is read in place.
    heif_error error = heif_context_read_from_memory_without_copy(context.get(), bytes.constData(),
                                                                  size_t(bytes.size()), nullptr);
    if (error.code != heif_error_Ok) {
        return damaged(error);
    }
    heif_image_handle* primary = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &primary);
    // Owned before the error is tested, so that it is released on either path; a null pointer is
    // never passed to the deleter.
    const std::unique_ptr<heif_image_handle, HandleRelease> handle(primary);
    if (error.code != heif_error_Ok || !handle) {
        return damaged(error);
    }
    const QSize size(heif_image_handle_get_width(handle.get()),
                     heif_image_handle_get_height(handle.get()));
    if (!FitsPictureAllocationLimit(size)) {
        why = ReadProblem::TooLarge(size);
        return {};
    }
    heif_image* decoded = nullptr;
    // Asking for interleaved RGBA leaves the colour conversion to libheif, so the copy below has a
    // single layout to deal with.
    error = heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB,
                              heif_chroma_interleaved_RGBA, nullptr);
    const std::unique_ptr<heif_image, ImageRelease> image(decoded);
    if (error.code != heif_error_Ok || !image) {
        return damaged(error);
    }
    int stride = 0;
    const uint8_t* rgba =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // Asked again of the decoded image, because the copy must fit the plane really there, not the
    // size the handle claimed.
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    // `stride` is the bytes from one row to the next and may include padding: a width of 10 needs
    // at least 40, and 48 is fine. With less, the copy would run past a row.
    if (!rgba || width <= 0 || height <= 0 || stride < 4 * width) {
        return damaged(
            {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, "no pixels decoded"});
    }
    QImage picture(width, height, QImage::Format_ARGB32);
    if (picture.isNull()) {
        why = ReadProblem::TooLarge(QSize(width, height));
        return {};
    }
    for (int y = 0; y < height; ++y) {
        // With width 10 and stride 48, row 2 begins at byte 96, not 80.
        const uint8_t* in = rgba + size_t(y) * size_t(stride);
        auto* out = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // The bytes come in the order R, G, B, A, while a QRgb is the number 0xAARRGGBB;
            // copying rows whole would swap red and blue on a little-endian machine.
            out[x] = qRgba(in[4 * x], in[4 * x + 1], in[4 * x + 2], in[4 * x + 3]);
        }
    }
    return picture;
}
