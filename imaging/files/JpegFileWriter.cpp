/*
 * Produces JPEG files by encoding a picture, taking an encoder's finished output or recoding an
 * existing file. WriteJpegFile ends in WriteEncodedJpeg and WriteLosslessRecoding in
 * WriteFileAtomically; these two drive AtomicFile through Open, Write and Commit, in that order.
 * Outcomes come back as a JpegWriteResult.
 */
#include "JpegFileWriter.h"

#include "AtomicFile.h"
#include "FileNames.h"

#include "JpegEncoder.h"
#include "ReadProblem.h"

JpegWriteResult WriteJpegFile(const QString& path, const QImage& picture, int quality,
                              const JpegSettings& settings, const JpegMetadata& metadata) {
    using Problem = JpegWriteResult::Problem;
    // Checked before encoding to spare that work; WriteEncodedJpeg checks again because it is also
    // called directly.
    if (const auto kind = KindOfFile(path); kind && kind->folder) {
        return {false, 0, Problem::IsFolder, 0, {}};
    }
    JpegEncoder coder;
    if (!coder.Encode(picture, picture.rect(), quality, settings, metadata)) {
        return {false, 0, Problem::CannotCode, 0, {}};
    }
    return WriteEncodedJpeg(path, coder);
}

JpegWriteResult WriteEncodedJpeg(const QString& path, const JpegEncoder& coder) {
    using Problem = JpegWriteResult::Problem;
    if (const auto kind = KindOfFile(path); kind && kind->folder) {
        return {false, 0, Problem::IsFolder, 0, {}};
    }
    AtomicFile file(path);
    bool whole = file.Open(); // written in the pieces the encoder wrote, without joining them
    // After a failed open or write, `whole` stays false: the remaining parts are visited but not
    // written, and Commit is not reached.
    coder.ForEachPart(
        [&](const uchar* part, size_t size) { whole = whole && file.Write(part, size); });
    if (!whole || !file.Commit()) {
        return {false, 0, Problem::CannotWrite, file.Error(), {}};
    }
    return {true, static_cast<qint64>(coder.Size()), Problem::None, 0, {}};
}

JpegWriteResult WriteFileAtomically(const QString& path, const QByteArray& bytes) {
    using Problem = JpegWriteResult::Problem;
    if (const auto kind = KindOfFile(path); kind && kind->folder) {
        return {false, 0, Problem::IsFolder, 0, {}};
    }
    AtomicFile file(path);
    if (!file.Open() || !file.Write(bytes.constData(), size_t(bytes.size())) || !file.Commit()) {
        return {false, 0, Problem::CannotWrite, file.Error(), {}};
    }
    return {true, bytes.size(), Problem::None, 0, {}};
}

JpegWriteResult WriteLosslessRecoding(const QString& path, const QString& source,
                                      LosslessOptions options, QString* damage) {
    // The source is read whole and closed before anything is written. A failed read leaves the
    // array empty, and its error number is not passed on.
    const QByteArray bytes = ReadFileBytes(source).bytes;
    options.maxPixels = MaxPicturePixels(); // its coefficients are held whole, as pixels are
    QSize refused;
    const std::optional<QByteArray> recoded =
        RecodeJpegLosslessly(bytes, options, &refused, damage);
    // Tested before `recoded`, so that an oversized source is reported with its size and not as
    // NotRecoded.
    if (!refused.isEmpty()) {
        return {false, 0, JpegWriteResult::Problem::TooLarge, 0, refused};
    }
    return recoded ? WriteFileAtomically(path, *recoded)
                   : JpegWriteResult{false, 0, JpegWriteResult::Problem::NotRecoded, 0, {}};
}
