#include "PerceptualScore.h"
#include "PictureFiles.h"
#include "TestPictures.h"
#include "WorkerPools.h"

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

private slots:
    // The published tool's scores of these files (within the tenths its recursive blur
    // decides).
    void matchesThePublishedTool_data() {
        QTest::addColumn<int>("photo");
        QTest::addColumn<int>("quality");
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<double>("published");
        const QStringList none, full{"-sample", "1x1"};
        const struct {
            int photo;
            double q10, q50, q90, q75full;
        } rows[] = {{1, -2.49, 62.25, 84.64, 76.19},
                    {4, -20.69, 58.38, 82.31, 75.87},
                    {13, -7.72, 60.70, 84.27, 75.36},
                    {23, -15.83, 64.31, 84.99, 79.37}};
        for (const auto& row : rows) {
            QTest::addRow("kodim%02d q10", row.photo) << row.photo << 10 << none << row.q10;
            QTest::addRow("kodim%02d q50", row.photo) << row.photo << 50 << none << row.q50;
            QTest::addRow("kodim%02d q90", row.photo) << row.photo << 90 << none << row.q90;
            QTest::addRow("kodim%02d q75 4:4:4", row.photo)
                << row.photo << 75 << full << row.q75full;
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
        QVERIFY2(std::abs(score->score - published) <= 0.3,
                 qPrintable(QString::number(score->score)));
    }

    // A picture against itself is 100 at any size; the sizes must agree; tiny pictures have a
    // score too.
    void edgeCases_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("photo crop") << QSize(300, 200);
        QTest::newRow("odd sizes") << QSize(97, 33);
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
    }
};

QTEST_GUILESS_MAIN(TestPerceptualScore)
#include "tst_perceptual_score.moc"
