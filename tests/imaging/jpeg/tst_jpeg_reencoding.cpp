/*
 * Puts pictures through the JPEG coder and back and compares the copies with what libjpeg's
 * command-line tools give, or with the source. Data functions fill tables whose rows the test of
 * the same name fetches. ReencodeAsJpeg() reports a refusal as a null picture, so the last test
 * checks for that instead of an error.
 */
#include "JpegEncoder.h"
#include "JpegLimits.h"
#include "JpegReencoding.h"
#include "PictureFiles.h"
#include "TestPictures.h"

#include <QtTest>

class TestJpegReencoding : public QObject {
    Q_OBJECT
private slots:
    // The widest and tallest pictures said to be codable are coded.
    void theLargestCodablePicturesCode() {
        for (const QSize size : {QSize(kJpegMaxDimension, 1), QSize(1, kJpegMaxDimension)}) {
            QVERIFY(JpegCanCode(size));
            QImage picture(size, QImage::Format_RGB32);
            picture.fill(Qt::darkCyan);
            JpegEncoder encoder;
            QVERIFY(encoder.Encode(picture, picture.rect(), 75, {}, {}));
        }
        // The size one past the limit is only asked about; no picture of it is made here.
        QVERIFY(!JpegCanCode({kJpegMaxDimension + 1, 1}));
    }

    void matchesReferenceEncoder_data() {
        QTest::addColumn<int>("quality");
        // libjpeg raises quality 0 to 1, and at 50 its table scale changes formula, from 5000/q
        // below to 200 - 2q from there on; both give 100 percent at 50.
        for (int quality : {0, 1, 6, 50, 75, 100}) {
            QTest::addRow("q%d", quality) << quality;
        }
    }
    void matchesReferenceEncoder() {
        QFETCH(int, quality);
        const QImage source = LoadPicture(KodakPhoto(23));
        QVERIFY(!source.isNull());
        const QImage reference = ReferenceRoundTrip(source, quality);
        QVERIFY2(!reference.isNull(), "cjpeg/djpeg (libjpeg-turbo-progs) must be installed");

        const QImage copy = ReencodeAsJpeg(QImage(source), quality);
        QCOMPARE(copy.size(), source.size());
        QCOMPARE(copy.format(), QImage::Format_RGB32);
        QCOMPARE(MaxChannelDifference(copy, reference), 0);
    }

    void qualityShapesTheCopy() {
        const QImage source = LoadPicture(KodakPhoto(1));
        const QImage best = ReencodeAsJpeg(QImage(source), 100);
        // Still JPEG-coded at 100, not the source handed back, yet close to it.
        QVERIFY(best != source);
        // The mean is bounded, not the maximum, so single pixels may stray further.
        QVERIFY(MeanChannelDifference(best, source) < 1.5);

        JpegRoundTrip roundTrip;
        roundTrip.RoundTrip(source, 100);
        // Taken before the coder is used again, since EncodedSize() then tells of the later
        // picture.
        const qsizetype large = roundTrip.EncodedSize();
        roundTrip.RoundTrip(source, 10);
        // If quality 100 takes 500000 bytes, quality 10 must take fewer than 100000.
        QVERIFY(roundTrip.EncodedSize() * 5 < large);
    }

    void aJpegSourceIsCodedAgain() {
        QTemporaryDir dir;
        const QString path = dir.filePath("photo.jpg");
        QVERIFY(LoadPicture(KodakPhoto(13)).save(path, "JPEG", 90));
        const QImage loaded = LoadPicture(path);
        const QImage copy = ReencodeAsJpeg(QImage(loaded), 90);
        QCOMPARE(copy.size(), loaded.size());
        QVERIFY(copy != loaded);
    }

    void transparencyIsFlattenedOntoWhite() {
        QImage clear(32, 32, QImage::Format_ARGB32);
        // Qt::transparent is black with alpha 0, so merely dropping the alpha would give black,
        // not white.
        clear.fill(Qt::transparent);
        const QImage copy = ReencodeAsJpeg(std::move(clear), 90);
        QCOMPARE(copy.size(), QSize(32, 32));
        QCOMPARE(copy.pixel(16, 16), qRgb(255, 255, 255));
    }

    void failuresGiveAnEmptyCopy_data() {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<bool>("withJpegEncoder");
        QTest::addColumn<quint32>("quality");
        QImage small(16, 16, QImage::Format_RGB32);
        small.fill(Qt::red);
        QImage tooWide(kJpegMaxDimension + 1, 2, QImage::Format_RGB32);
        tooWide.fill(Qt::blue);
        QTest::newRow("no image/jpeg encoder") << small << false << 80u;
        QTest::newRow("empty picture") << QImage() << true << 80u;
        QTest::newRow("wider than JPEG allows") << tooWide << true << 80u;
        QTest::newRow("quality past 100") << small << true << 101u;
    }
    void failuresGiveAnEmptyCopy() {
        QFETCH(QImage, picture);
        QFETCH(bool, withJpegEncoder);
        QFETCH(quint32, quality);
        // A list naming only a PNG coder leaves nothing to find for image/jpeg; the other rows use
        // the installed coders, so it is their picture or quality that fails.
        const ImageEncoderList encoders =
            withJpegEncoder ? InstalledImageEncoders()
                            : ImageEncoderList{{QUuid::createUuid(), "image/png"}};
        const QImage copy = ReencodeAsJpeg(std::move(picture), quality, encoders);
        QVERIFY(copy.isNull());
        QCOMPARE(copy.width(), 0);
        QCOMPARE(copy.height(), 0);
    }
};

QTEST_GUILESS_MAIN(TestJpegReencoding)
#include "tst_jpeg_reencoding.moc"
