/*
 * Puts a picture and its JPEG copy through ComputeButteraugli and through the butteraugli_main
 * program, and compares the maximum distance and the 3-norm. Both sides get the same pixels, the
 * program through PPM files in a temporary folder, and the computation is repeated with several
 * thread limits. A second test covers identical pictures and input that cannot be compared.
 */
#include "Butteraugli.h"
#include "JpegReencoding.h"
#include "PictureFiles.h"
#include "TestPictures.h"
#include "WorkerPools.h"

#include <QtTest>

Q_DECLARE_METATYPE(JpegSettings)

namespace {

// A pool of its own lets the test set the thread limit without touching the shared one. Its
// destructor waits for its tasks, so none outlives a turn of the loop.
struct OwnPool : QThreadPool {
    explicit OwnPool(int threads) { setMaxThreadCount(threads); }
};

} // namespace

// Butteraugli through libjxl: the figures of the library's own butteraugli_main for the same
// pictures, whatever the threads.
class TestButteraugli : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void sameAsTheLibrarysTool_data() {
        QTest::addColumn<int>("photo");
        QTest::addColumn<QRect>("crop");
        QTest::addColumn<int>("quality");
        QTest::addColumn<JpegSettings>("settings");
        QTest::newRow("kodim23, q30") << 23 << QRect(100, 50, 320, 240) << 30 << JpegSettings{};
        QTest::newRow("kodim04, q80 4:4:4, odd size")
            << 4 << QRect(7, 3, 251, 199) << 80 << JpegSettings{JpegSettings::Subsampling::S444};
        QTest::newRow("kodim13, q95 grey") << 13 << QRect(300, 200, 200, 150) << 95
                                           << JpegSettings{JpegSettings::Subsampling::Grey};
    }
    void sameAsTheLibrarysTool() {
        QFETCH(int, photo);
        QFETCH(QRect, crop);
        QFETCH(int, quality);
        QFETCH(JpegSettings, settings);
        const QImage picture = LoadPicture(KodakPhoto(photo)).copy(crop);
        JpegRoundTrip library;
        const QImage copy = library.RoundTrip(picture, quality, picture.rect(), settings);
        // PPM stores 8-bit RGB without loss, so the program reads exactly the pixels that are
        // compared in memory.
        const QString a = dir_.filePath("a.ppm"), b = dir_.filePath("b.ppm");
        QVERIFY(picture.convertToFormat(QImage::Format_RGB888).save(a, "PPM"));
        QVERIFY(copy.convertToFormat(QImage::Format_RGB888).save(b, "PPM"));
        QProcess tool; // prints the maximum, then "3-norm: x"
        tool.start("butteraugli_main", {a, b});
        QVERIFY2(tool.waitForFinished(60000), "butteraugli_main (libjxl-devtools) is needed");
        const QStringList lines =
            QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        const double maxDistance = lines[0].toDouble();
        // Everything after the first space is taken: "3-norm: 0.85" gives 0.85.
        const double norm3 = lines[1].section(' ', 1).toDouble();
        // Text that is not a number parses as 0, so this catches output in another form, and also
        // a pair too alike to test anything.
        QVERIFY(maxDistance > 0.1 && norm3 > 0.01);
        for (const int threads : {0, 1, 7}) {
            OwnPool pool(threads);
            const auto ours = ComputeButteraugli(picture, copy, pool, true);
            QVERIFY(ours);
            // The maximum is held to a relative tolerance, so one of 3 may be off by less than
            // 0.000003. The norm below has a fixed one.
            QVERIFY2(std::abs(ours->maxDistance - maxDistance) < 1e-6 * maxDistance,
                     qPrintable(QString("%1 vs %2").arg(ours->maxDistance).arg(maxDistance)));
            QVERIFY2(std::abs(ours->norm3 - norm3) < 2e-6,
                     qPrintable(QString("%1 vs %2").arg(ours->norm3).arg(norm3)));
            // The map's worst place is the maximum.
            QCOMPARE(int(ours->distances.size()), picture.width() * picture.height());
            // The map's value is read as a float, so it gets a wider tolerance than the maximum
            // itself.
            const float worst = *std::max_element(ours->distances.begin(), ours->distances.end());
            QVERIFY(std::abs(worst - ours->maxDistance) < 1e-5);
        }
    }

    void identicalAndMismatched() {
        const QImage picture = LoadPicture(KodakPhoto(1)).copy(0, 0, 64, 48);
        const auto same = ComputeButteraugli(picture, picture, GeneralPool());
        QVERIFY(same);
        // Comparing with 0.0 leaves no room for rounding, as Qt's tolerance is relative: identical
        // pictures must give exactly 0.
        QCOMPARE(same->maxDistance, 0.0);
        // One missing column is enough for an empty result. Two null pictures have equal sizes and
        // are refused as well.
        QVERIFY(!ComputeButteraugli(picture, picture.copy(0, 0, 63, 48), GeneralPool()));
        QVERIFY(!ComputeButteraugli(QImage(), QImage(), GeneralPool()));
    }
};

QTEST_GUILESS_MAIN(TestButteraugli)
#include "tst_butteraugli.moc"
