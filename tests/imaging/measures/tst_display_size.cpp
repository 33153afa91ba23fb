#include "DisplaySize.h"
#include "PictureFiles.h"
#include "QualityFigures.h"
#include "TestPictures.h"
#include "WorkerPools.h"

#include <QtTest>

#include <cmath>

// Pictures as a display of a given width shows them: scaled down by area averages in linear
// light, never up.
class TestDisplaySize : public QObject {
    Q_OBJECT

private slots:
    // Nothing to scale: the picture itself, pixel for pixel.
    void notScaledIsThePictureItself_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("its own pixels") << 0;
        QTest::newRow("its own width") << 300;
        QTest::newRow("a wider display") << 3840;
    }
    void notScaledIsThePictureItself() {
        QFETCH(int, width);
        const QImage picture = LoadPicture(KodakPhoto(13)).copy(10, 20, 300, 200);
        QCOMPARE(SeenOn(picture, {width}, GeneralPool()), picture);
        QCOMPARE(SeenSize(picture.size(), {width}), picture.size());
    }

    // Light is averaged, not its 8-bit code: black and white pixels make the grey of half the
    // light (188), not 128; an output pixel covering one and a half inputs weighs the half.
    void averagesInLinearLight_data() {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<int>("width");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("level"); // every output pixel's, in each channel
        QImage checker(64, 32, QImage::Format_RGB32);
        for (int y = 0; y < checker.height(); ++y) {
            for (int x = 0; x < checker.width(); ++x) {
                checker.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
            }
        }
        QTest::newRow("2x2 checker, half width") << checker << 32 << QSize(32, 16) << 188;
        QImage three(3, 2, QImage::Format_RGB32);
        for (int y = 0; y < 2; ++y) {
            three.setPixel(0, y, qRgb(0, 0, 0));
            three.setPixel(1, y, qRgb(255, 255, 255));
            three.setPixel(2, y, qRgb(0, 0, 0));
        }
        // A third of the light: 1.055 * (1/3)^(1/2.4) - 0.055 of 255.
        QTest::newRow("three columns into two") << three << 2 << QSize(2, 1) << 156;
    }
    void averagesInLinearLight() {
        QFETCH(QImage, picture);
        QFETCH(int, width);
        QFETCH(QSize, size);
        QFETCH(int, level);
        const QImage seen = SeenOn(picture, {width}, GeneralPool());
        QCOMPARE(seen.size(), size);
        for (int y = 0; y < seen.height(); ++y) {
            for (int x = 0; x < seen.width(); ++x) {
                QCOMPARE(seen.pixel(x, y), qRgb(level, level, level));
            }
        }
    }

    // Pictures a pixel wide or a pixel high keep a row and a column on every display, and have
    // figures there.
    void thinPicturesOnEveryDisplay_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("a pixel wide") << QSize(1, 300);
        QTest::newRow("a pixel high") << QSize(4000, 1);
        QTest::newRow("a long strip") << QSize(5000, 3);
    }
    void thinPicturesOnEveryDisplay() {
        QFETCH(QSize, size);
        const QImage photo = LoadPicture(KodakPhoto(4)).scaled(size);
        for (const DisplaySize display : kDisplayPresets) {
            const QSize seen = SeenSize(size, display);
            QVERIFY(seen.width() >= 1 && seen.height() >= 1);
            const auto figures = ComputeQualityFigures(photo, 40, GeneralPool(), {}, {}, {}, true,
                                                       {}, nullptr, false, nullptr, display);
            QVERIFY(figures && figures->score);
            QVERIFY2(std::isfinite(figures->psnr) && std::isfinite(figures->ssim) &&
                         std::isfinite(*figures->score),
                     qPrintable(QStringLiteral("%1 px").arg(display.width)));
        }
    }

    // The worst tile found on the small picture is placed on the picture's own pixels.
    void rectanglesBackOnThePicture() {
        QCOMPARE(FromSeen(QRect(0, 0, 256, 256), QSize(1170, 780), QSize(6000, 4000)),
                 QRect(0, 0, 1313, 1313));
        QCOMPARE(FromSeen(QRect(1024, 768, 146, 12), QSize(1170, 780), QSize(6000, 4000)),
                 QRect(5251, 3938, 749, 62));
    }
};

QTEST_MAIN(TestDisplaySize)
#include "tst_display_size.moc"
