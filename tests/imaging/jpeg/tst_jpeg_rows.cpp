#include "JpegEncoder.h"
#include "JpegFileScore.h"
#include "JpegRows.h"
#include "PerceptualScore.h"
#include "PictureFiles.h"
#include "TestPictures.h"
#include "WorkerPools.h"

#include <QtTest>

#include <cstring>

// A JPEG file's rows decoded as they are asked for, from any row on, and the score of its decode
// made from them.
class TestJpegRows : public QObject {
    Q_OBJECT

    // The library's own decode of the whole file, as djpeg gives it.
    static QImage WholeDecode(const JpegEncoder& coder) {
        return QImage::fromData(coder.Data(), int(coder.Size()), "JPEG")
            .convertToFormat(QImage::Format_RGB32);
    }

private slots:
    void rowsFromAnyRowAreTheWholeDecodes_data() {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<JpegSettings>("settings");
        const QImage photo = LoadPicture(KodakPhoto(23));
        using S = JpegSettings::Subsampling;
        QTest::newRow("4:2:0, odd size") << photo.copy(3, 5, 301, 97) << JpegSettings{};
        QTest::newRow("4:2:2") << photo.copy(0, 0, 200, 64) << JpegSettings{S::S422, false, false};
        QTest::newRow("grey") << photo.copy(0, 0, 120, 41) << JpegSettings{S::Grey, false, false};
        QTest::newRow("progressive 4:2:0")
            << photo.copy(10, 10, 160, 90) << JpegSettings{S::S420, true, true};
    }
    void rowsFromAnyRowAreTheWholeDecodes() {
        QFETCH(QImage, picture);
        QFETCH(JpegSettings, settings);
        JpegEncoder coder;
        QVERIFY(coder.Encode(picture, picture.rect(), 30, settings));
        const QImage whole = WholeDecode(coder);
        QCOMPARE(whole.size(), picture.size());
        const int height = picture.height();
        for (const int first : {0, 1, 7, 8, 15, 16, 17, height / 2, height - 1}) {
            QImage rows = whole.copy();
            rows.fill(Qt::magenta);
            int next = first;
            QVERIFY(DecodeJpegRows(coder.Data(), coder.Size(), picture.size(), first, height,
                                   [&](int y, const QRgb* row) {
                                       QCOMPARE(y, next++);
                                       std::memcpy(rows.scanLine(y), row,
                                                   size_t(picture.width()) * 4);
                                   }));
            QCOMPARE(next, height);
            QCOMPARE(rows.copy(0, first, picture.width(), height - first),
                     whole.copy(0, first, picture.width(), height - first));
        }
        // The score from the rows is the score of the decode.
        const auto expected = ComputePerceptualScore(picture, whole, GeneralPool());
        QVERIFY(expected);
        QCOMPARE(ScoreOfJpegFile(picture, coder.Data(), coder.Size(), {}, CallingThreadOnly()),
                 std::optional(expected->score));
        // Decoded on one of the pool's threads while it is scored (a pool of none: in turn):
        // the same score, the whole decode; not the picture's size, nothing and no copy.
        const QByteArray file(reinterpret_cast<const char*>(coder.Data()), qsizetype(coder.Size()));
        for (QThreadPool* pool : {&GeneralPool(), &CallingThreadOnly()}) {
            QImage copy;
            const auto scored = ScoreWhileDecoding(picture, file, *pool, {true, false}, copy);
            QVERIFY(scored);
            QCOMPARE(scored->score, expected->score);
            QCOMPARE(copy, whole);
            QVERIFY(!ScoreWhileDecoding(picture.copy(0, 0, 20, 20), file, *pool, {}, copy));
            QVERIFY(copy.isNull());
        }
        // Not the picture's size, or cut short: nothing.
        QVERIFY(!DecodeJpegRows(coder.Data(), coder.Size(), picture.size() + QSize(1, 0), 0, 1,
                                [](int, const QRgb*) {}));
        QVERIFY(!ScoreOfJpegFile(picture.copy(0, 0, 20, 20), coder.Data(), coder.Size(), {},
                                 GeneralPool()));
    }
};

QTEST_MAIN(TestJpegRows)
#include "tst_jpeg_rows.moc"
