#include "JpegFileWriter.h"

#include "JpegEncoder.h"
#include "ReadProblem.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

JpegWriteResult WriteJpegFile(const QString& path, const QImage& picture, int quality,
                              const JpegSettings& settings, const JpegMetadata& metadata) {
    using Problem = JpegWriteResult::Problem;
    if (QFileInfo(path).isDir()) {
        return {false, 0, Problem::IsFolder, {}, {}};
    }
    JpegEncoder coder;
    if (!coder.Encode(picture, picture.rect(), quality, settings, metadata)) {
        return {false, 0, Problem::CannotCode, {}, {}};
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return {false, 0, Problem::CannotWrite, file.errorString(), {}};
    }
    bool whole = true; // written in the pieces the encoder wrote, without joining them
    coder.ForEachPart([&](const uchar* part, size_t size) {
        whole =
            whole && file.write(reinterpret_cast<const char*>(part), qint64(size)) == qint64(size);
    });
    if (!whole) {
        const QString why = file.errorString();
        file.cancelWriting();
        return {false, 0, Problem::CannotWrite, why, {}};
    }
    if (!file.commit()) {
        return {false, 0, Problem::CannotWrite, file.errorString(), {}};
    }
    return {true, static_cast<qint64>(coder.Size()), Problem::None, {}, {}};
}

JpegWriteResult WriteFileAtomically(const QString& path, const QByteArray& bytes) {
    using Problem = JpegWriteResult::Problem;
    if (QFileInfo(path).isDir()) {
        return {false, 0, Problem::IsFolder, {}, {}};
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return {false, 0, Problem::CannotWrite, why, {}};
    }
    if (!file.commit()) {
        return {false, 0, Problem::CannotWrite, file.errorString(), {}};
    }
    return {true, bytes.size(), Problem::None, {}, {}};
}

JpegWriteResult WriteLosslessRecoding(const QString& path, const QString& source,
                                      LosslessOptions options) {
    QFile file(source);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    options.maxPixels = MaxPicturePixels(); // its coefficients are held whole, as pixels are
    QSize refused;
    const std::optional<QByteArray> recoded = RecodeJpegLosslessly(bytes, options, &refused);
    if (!refused.isEmpty()) {
        return {false, 0, JpegWriteResult::Problem::TooLarge, {}, refused};
    }
    return recoded ? WriteFileAtomically(path, *recoded)
                   : JpegWriteResult{false, 0, JpegWriteResult::Problem::NotRecoded, {}, {}};
}
