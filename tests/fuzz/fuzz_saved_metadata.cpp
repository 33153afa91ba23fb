#include "Exif.h"
#include "FuzzInput.h"
#include "JpegEncoder.h"
#include "JpegLimits.h"
#include "PictureFiles.h"

#include <cstdlib>

// A picture file's hostile metadata carried into a saved JPEG, as "keep metadata" does: the
// input is the source file (a JPEG or PNG carrying EXIF and a colour profile); the JPEG made
// from it must decode, and its EXIF must parse, upright.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    JpegMetadata source;
    const QImage picture = FlattenOntoWhite(DecodePicture(bytes, &source));
    if (!JpegCanCode(picture.size())) {
        return 0;
    }
    ExifOrientation(source.exif); // reads within the block, whatever it holds
    const JpegMetadata kept = MetadataToSave(source, true);
    JpegEncoder encoder;
    if (!encoder.Encode(picture, picture.rect(), 75, {}, kept)) {
        if (kept.Fits()) {
            std::abort(); // refused only when the EXIF block is larger than a marker holds
        }
        return 0;
    }
    const QByteArray saved(reinterpret_cast<const char*>(encoder.Data()),
                           qsizetype(encoder.Size()));
    JpegMetadata written;
    ReadProblem problem;
    const QImage again = DecodePicture(saved, &written, &problem);
    if (again.size() != picture.size() || problem.kind != ReadProblem::Kind::None ||
        written.iccProfile != kept.iccProfile) {
        std::abort();
    }
    if (!kept.exif.isEmpty() && (written.exif != kept.exif || ExifOrientation(written.exif) != 1)) {
        std::abort(); // the block as it was, its orientation upright
    }
    return 0;
}
