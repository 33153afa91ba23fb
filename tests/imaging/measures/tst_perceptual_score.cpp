#include "PerceptualScore.h"
#include "PictureFiles.h"
#include "TestPictures.h"
#include "WorkerPools.h"

#include <QBuffer>
#include <QColorSpace>
#include <QPainter>
#include <QtTest>

// The perceptual score against the values the published tool gives for the same files, and
// its tiles and heat map.
class TestPerceptualScore : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    static bool Run(const QString& program, const QStringList& args) {
        QProcess process;
        process.start(program, args);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    // `cjpeg -quality Q [switches]` of the photo, then `djpeg`.
    QImage LibraryCopy(const QString& photo, int quality, const QStringList& switches) {
        const QString ppm = dir_.filePath("photo.ppm");
        const QString jpeg = dir_.filePath("photo.jpg");
        const QString decoded = dir_.filePath("decoded.ppm");
        if (!LoadPicture(photo).convertToFormat(QImage::Format_RGB888).save(ppm) ||
            !Run("cjpeg", QStringList{"-quality", QString::number(quality)} + switches +
                              QStringList{"-outfile", jpeg, ppm}) ||
            !Run("djpeg", {"-ppm", "-outfile", decoded, jpeg})) {
            return {};
        }
        return QImage(decoded).convertToFormat(QImage::Format_RGB32);
    }

    // The picture converted in place to three bytes a pixel, its colour space kept.
    static QImage Packed(QImage picture) {
        picture.convertTo(QImage::Format_RGB888);
        return picture;
    }
    // The rows of `copy` as the score asks for them.
    static ScoreCopyRows RowsOf(const QImage& copy) {
        return [copy](int first, int end, const std::function<void(int, const QRgb*)>& take) {
            const QImage rows = copy.convertToFormat(QImage::Format_RGB32);
            for (int y = first; y < end; ++y) {
                take(y, reinterpret_cast<const QRgb*>(rows.constScanLine(y)));
            }
            return true;
        };
    }

private slots:
    // The published tool's scores of these files, at low to the highest qualities, where the
    // pictures are nearly equal and its blur's roundings decide the tenths.
    void matchesThePublishedTool_data() {
        QTest::addColumn<int>("photo");
        QTest::addColumn<int>("quality");
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<double>("published");
        const QStringList none, full{"-sample", "1x1"};
        const struct {
            int photo, quality;
            bool full;
            double published;
        } rows[] = {
            {1, 10, false, -2.49},   {1, 50, false, 62.25},   {1, 90, false, 84.64},
            {1, 75, true, 76.19},    {1, 95, false, 89.29},   {1, 97, false, 91.30},
            {1, 99, false, 93.01},   {1, 100, false, 93.46},  {1, 95, true, 90.87},
            {1, 99, true, 94.20},    {4, 10, false, -20.69},  {4, 50, false, 58.38},
            {4, 90, false, 82.31},   {4, 75, true, 75.87},    {4, 95, false, 87.36},
            {4, 97, false, 89.84},   {4, 99, false, 91.72},   {4, 100, false, 91.98},
            {4, 95, true, 89.77},    {4, 99, true, 93.51},    {13, 10, false, -7.72},
            {13, 50, false, 60.70},  {13, 90, false, 84.27},  {13, 75, true, 75.36},
            {13, 95, false, 89.26},  {13, 97, false, 91.55},  {13, 99, false, 93.32},
            {13, 100, false, 93.61}, {13, 95, true, 91.22},   {13, 99, true, 94.97},
            {23, 10, false, -15.83}, {23, 50, false, 64.31},  {23, 90, false, 84.99},
            {23, 75, true, 79.37},   {23, 95, false, 88.04},  {23, 97, false, 89.40},
            {23, 99, false, 90.74},  {23, 100, false, 91.02}, {23, 95, true, 90.02},
            {23, 99, true, 93.16},
        };
        for (const auto& row : rows) {
            QTest::addRow("kodim%02d q%d%s", row.photo, row.quality, row.full ? " 4:4:4" : "")
                << row.photo << row.quality << (row.full ? full : none) << row.published;
        }
    }
    void matchesThePublishedTool() {
        QFETCH(int, photo);
        QFETCH(int, quality);
        QFETCH(QStringList, switches);
        QFETCH(double, published);
        const QImage original = LoadPicture(KodakPhoto(photo));
        const QImage copy = LibraryCopy(KodakPhoto(photo), quality, switches);
        QVERIFY(!copy.isNull());
        const auto score = ComputePerceptualScore(original, copy, GeneralPool());
        QVERIFY(score);
        QVERIFY2(std::abs(score->score - published) <= 0.2,
                 qPrintable(QString::number(score->score)));
    }

    // A picture against itself is 100 at any size; the sizes must agree; tiny pictures have a
    // score too.
    void edgeCases_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("photo crop") << QSize(300, 200);
        QTest::newRow("odd sizes") << QSize(97, 33);
        QTest::newRow("wider than a few strips") << QSize(600, 37);
        QTest::newRow("under 8 high") << QSize(40, 5);
        QTest::newRow("one pixel") << QSize(1, 1);
    }
    void edgeCases() {
        QFETCH(QSize, size);
        const QImage picture = LoadPicture(KodakPhoto(13)).copy(QRect(QPoint(100, 100), size));
        const auto same = ComputePerceptualScore(picture, picture, GeneralPool());
        QVERIFY(same);
        QCOMPARE(same->score, 100.0);
        QImage damaged = picture.copy();
        damaged.invertPixels();
        const auto worse = ComputePerceptualScore(picture, damaged, GeneralPool());
        QVERIFY(worse && std::isfinite(worse->score));
        QVERIFY2(worse->score < 90, qPrintable(QString::number(worse->score)));
        // On the calling thread alone (rows a few at a time, wider strips): the same figure.
        const auto alone = ComputePerceptualScore(picture, damaged, CallingThreadOnly());
        QVERIFY(alone);
        QCOMPARE(alone->score, worse->score);
        // The original held packed (RGB888, as a batch holds its file), the copy's rows made
        // as they are asked for: the same figure.
        const auto packed = ComputePerceptualScore(Packed(picture), RowsOf(damaged), GeneralPool());
        QVERIFY(packed);
        QCOMPARE(packed->score, worse->score);
        QVERIFY(!ComputePerceptualScore(picture, picture.copy(0, 0, 1, 1), GeneralPool()) ||
                size == QSize(1, 1));
    }

    // The worst tile of a photo damaged in one corner is that corner, and the heat map is
    // hottest there.
    void worstTileIsTheDamagedCorner() {
        const QImage original = LoadPicture(KodakPhoto(1));
        QImage damaged = original.copy();
        {
            QPainter painter(&damaged);
            for (int y = 0; y < 200; y += 8) { // blocky noise in the bottom-right tile
                for (int x = 0; x < 200; x += 8) {
                    painter.fillRect(560 + x, 300 + y, 8, 8,
                                     QColor::fromHsv((x * 7 + y * 3) % 360, 200, 200));
                }
            }
        }
        const auto score = ComputePerceptualScore(original, damaged, GeneralPool(), {true, true});
        QVERIFY(score);
        QCOMPARE(score->tilesAcross, 3);
        QCOMPARE(score->tileScores.size(), size_t(6));
        QCOMPARE(score->WorstTile(), 5);
        QCOMPARE(score->TileRect(5, original.size()), QRect(512, 256, 256, 256));
        for (double tile : score->tileScores) {
            QVERIFY(tile >= score->tileScores[5]);
        }
        const auto heatAt = [&](int x, int y) { return score->heat[size_t(y) * 768 + size_t(x)]; };
        QVERIFY(heatAt(650, 400) > 10 * heatAt(100, 100) + 1e-6);
        // On the calling thread alone, which makes its rows a few at a time: the same figures.
        const auto alone =
            ComputePerceptualScore(original, damaged, CallingThreadOnly(), {true, true});
        QVERIFY(alone);
        QCOMPARE(alone->score, score->score);
        QCOMPARE(alone->tileScores, score->tileScores);
        QCOMPARE(alone->heat, score->heat);
    }

    // A PNG's bytes with `chunk` (its type and data) put in after the header.
    static QByteArray WithChunk(const QImage& picture, const QByteArray& type,
                                const QByteArray& data) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        const auto be32 = [](quint32 v) {
            QByteArray bytes(4, '\0');
            for (int i = 0; i < 4; ++i) {
                bytes[i] = char(v >> (24 - 8 * i));
            }
            return bytes;
        };
        quint32 crc = 0xffffffffu; // CRC-32, as the format checks every chunk
        for (const char c : type + data) {
            crc ^= uchar(c);
            for (int bit = 0; bit < 8; ++bit) {
                crc = crc & 1 ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
            }
        }
        const QByteArray chunk = be32(quint32(data.size())) + type + data + be32(~crc);
        return png.insert(8 + 25, chunk); // the signature, then IHDR's 25 bytes
    }

    // The colour a file describes is how its pixels are measured: a gAMA of 1/2.2 is scored
    // as the same picture converted into sRGB would be, an sRGB chunk as no chunk; a copy with
    // no profile of its own is in an embedded profile's space, as the files written keep it.
    void colourAsTheFileSays() {
        const QImage photo = LoadPicture(KodakPhoto(4)).copy(100, 100, 256, 192);
        const QImage copy =
            LoadPicture(KodakPhoto(4)).copy(100, 100, 256, 192).scaled(128, 96).scaled(256, 192);
        const QImage plain = DecodePicture(WithChunk(photo, "tEXt", "a\0b"));
        QVERIFY(!plain.colorSpace().isValid());
        const double sRgbScore = ComputePerceptualScore(plain, copy, GeneralPool())->score;
        const QImage srgb = DecodePicture(WithChunk(photo, "sRGB", QByteArray(1, '\0')));
        QCOMPARE(ComputePerceptualScore(srgb, copy, GeneralPool())->score, sRgbScore);

        const QImage gamma =
            DecodePicture(WithChunk(photo, "gAMA", QByteArray::fromHex("0000b18f")));
        QVERIFY(gamma.colorSpace().isValid());
        QCOMPARE(gamma.pixel(10, 10), photo.pixel(10, 10)); // the pixels as stored
        // The same light written as sRGB, in 16 bits so that little is rounded.
        QImage light = photo.convertToFormat(QImage::Format_RGBX64);
        light.setColorSpace(QColorSpace(QColorSpace::Primaries::SRgb, 1 / 0.45455f));
        light.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
        const QImage converted = light.convertToFormat(QImage::Format_RGB32);
        const double described = ComputePerceptualScore(gamma, copy, GeneralPool())->score;
        QCOMPARE(ComputePerceptualScore(Packed(gamma), RowsOf(copy), GeneralPool())->score,
                 described);
        const double expected = ComputePerceptualScore(converted, copy, GeneralPool())->score;
        QVERIFY2(
            std::abs(described - expected) < 0.1 && std::abs(described - sRgbScore) > 1,
            qPrintable(QStringLiteral("%1, %2, %3").arg(described).arg(expected).arg(sRgbScore)));
        QVERIFY(ComputePerceptualScore(gamma, photo, GeneralPool())->score < 95);

        // Adobe RGB in an iCCP chunk: the program's own copy (no profile: it carries the
        // source's) is in it too, another file without one is sRGB.
        QByteArray profile = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
        QByteArray iccp = "Adobe" + QByteArray(2, '\0') + qCompress(profile).mid(4);
        const QImage adobe = DecodePicture(WithChunk(photo, "iCCP", iccp));
        QVERIFY(adobe.colorSpace().isValid());
        QCOMPARE(ComputePerceptualScore(adobe, photo, GeneralPool())->score, 100.0);
        QImage foreign = photo;
        foreign.setColorSpace(QColorSpace(QColorSpace::SRgb));
        QVERIFY(ComputePerceptualScore(adobe, foreign, GeneralPool())->score < 95);
    }
};

QTEST_GUILESS_MAIN(TestPerceptualScore)
#include "tst_perceptual_score.moc"
