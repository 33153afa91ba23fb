#pragma once

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

// A picture committed under tests/data/. A missing one ends the test program at once,
// naming the path, rather than letting a test wait for a picture that never comes.
inline QString TestPicture(const QString& relativePath) {
    const QString path = QStringLiteral(TEST_DATA_DIR "/") + relativePath;
    if (!QFileInfo::exists(path)) {
        qFatal("test picture missing: %s", qPrintable(path));
    }
    return path;
}

// The Kodak reference photos kept for the tests: 1, 4 (portrait), 13 and 23.
inline QString KodakPhoto(int number) {
    return TestPicture(QStringLiteral("kodak/kodim%1.png").arg(number, 2, 10, QChar('0')));
}

// The hostile and edge-case files, each described in tests/data/fixtures/README.md.
inline QString Fixture(const QString& name) {
    return TestPicture(QStringLiteral("fixtures/") + name);
}

// Largest difference of any channel between two RGB32 pictures of the same size.
inline int MaxChannelDifference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            worst = std::max({worst, std::abs(qRed(rowA[x]) - qRed(rowB[x])),
                              std::abs(qGreen(rowA[x]) - qGreen(rowB[x])),
                              std::abs(qBlue(rowA[x]) - qBlue(rowB[x]))});
        }
    }
    return worst;
}

// Mean absolute difference per channel between two RGB32 pictures of the same size.
inline double MeanChannelDifference(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * a.width() * a.height());
}

// The libjpeg reference tools' round trip of `picture` at `quality`:
// `cjpeg -baseline -quality Q | djpeg`, as an independent oracle for our encoder settings.
inline QImage ReferenceRoundTrip(const QImage& picture, int quality) {
    QTemporaryDir dir;
    const QString ppm = dir.filePath("in.ppm");
    const QString jpg = dir.filePath("out.jpg");
    const QString decoded = dir.filePath("out.ppm");
    if (!picture.convertToFormat(QImage::Format_RGB888).save(ppm, "PPM")) {
        return {};
    }
    auto run = [](const QString& program, const QStringList& args) {
        QProcess process;
        process.start(program, args);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    };
    if (!run("cjpeg", {"-baseline", "-quality", QString::number(quality), "-outfile", jpg, ppm}) ||
        !run("djpeg", {"-ppm", "-outfile", decoded, jpg})) {
        return {};
    }
    return QImage(decoded).convertToFormat(QImage::Format_RGB32);
}
