/*
 * Encodes the whole picture in memory before opening the target, so a picture the encoder refuses
 * never touches the disk. QSaveFile then writes to a temporary file and replaces the target only
 * at commit, so a failed write leaves an existing file as it was.
 */
#include "JpegFileWriter.h"

#include "JpegReencoding.h"

#include <QFileInfo>
#include <QSaveFile>

JpegWriteResult WriteJpegFile(const QString& path, const QImage& picture, int quality,
                              const JpegSettings& settings, const JpegMetadata& metadata) {
    if (QFileInfo(path).isDir()) {
        return {false, 0, QStringLiteral("同じ名前のフォルダーがあります。")};
    }
    JpegRoundTrip coder;
    if (!coder.Encode(picture, quality, picture.rect(), settings, metadata)) {
        return {false, 0,
                QStringLiteral("この画像は JPEG にできません（幅と高さは 65535 画素まで）。")};
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return {false, 0, file.errorString()};
    }
    const QByteArrayView bytes = coder.EncodedBytes();
    if (file.write(bytes.data(), bytes.size()) != bytes.size()) {
        // Copied before cancelWriting, which sets an error text of its own.
        const QString why = file.errorString();
        file.cancelWriting();
        return {false, 0, why};
    }
    if (!file.commit()) {
        return {false, 0, file.errorString()};
    }
    return {true, bytes.size(), {}};
}
