#include "DctCoding.h"
#include "FuzzInput.h"
#include "JpegEncoder.h"
#include "JpegReencoding.h"
#include "PictureDct.h"

#include <cstdlib>

// The curve's shared coding against the library's own: for a small picture, settings and a
// quality made of the input, the counted size must be the encoder's bytes and the decoded rows
// the library's pixels. Anything else stops the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const QSize pictureSize(input.Between(1, 48), input.Between(1, 48));
    JpegSettings settings;
    settings.subsampling = kSubsamplingModes[size_t(input.Between(0, 3))].subsampling;
    settings.optimizeHuffman = input.Byte() & 1;
    settings.progressive = input.Byte() & 1;
    const int quality = input.Between(0, 100);
    QImage picture(pictureSize, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            row[x] = qRgb(input.Byte(), input.Byte(), input.Byte());
        }
    }

    PictureDct dct = DctLayout(picture.size(), settings.subsampling);
    ComputeDctRows(picture, dct, 0, dct.McuRows());
    static JpegEncoder encoder; // kept between inputs, as the program keeps its coders
    if (!encoder.Encode(picture, picture.rect(), quality, settings)) {
        std::abort(); // every such picture can be coded
    }
    const std::optional<QualityCoding> coding = PrepareQualityCoding(quality, settings);
    if (!coding || CodedFileBytes(dct, *coding, {}) != CodedSize{qint64(encoder.Size()), true}) {
        std::abort();
    }
    static JpegRoundTrip library;
    const QImage expected = library.RoundTrip(picture, quality, picture.rect(), settings);
    const int first = input.Between(0, picture.height() - 1);
    const int end = input.Between(first + 1, picture.height());
    QImage rows(picture.width(), end - first, QImage::Format_RGB32);
    if (!DecodeDctRows(dct, *coding, first, end, rows, {}) ||
        rows != expected.copy(0, first, picture.width(), end - first)) {
        std::abort();
    }
    return 0;
}
