/*
 * Codes parts of pictures on their own and compares them bit for bit with the same area of a whole
 * round trip. JpegEncodeRectFor() widens the visible rect to whole coding units plus a margin;
 * that part is coded and decoded, and the visible area is cut out of it. ExactJpegCopy() is held
 * to the same reference, and the last test shows that the margin is needed.
 */
#include "JpegLimits.h"
#include "JpegReencoding.h"
#include "PictureFiles.h"
#include "TestPictures.h"
#include "WorkerPools.h"

#include <QRandomGenerator>
#include <QtTest>
#include <cstring>

// Encoding only the part of a picture that is seen must give exactly the pixels that
// encoding the whole picture gives there.
class TestRegionExactness : public QObject {
    Q_OBJECT

    static QRect RandomRect(QRandomGenerator& random, const QSize& size) {
        const int width = random.bounded(1, size.width() + 1);
        const int height = random.bounded(1, size.height() + 1);
        // bounded() excludes its upper end, hence the + 1: a rect as wide as the picture can only
        // get x = 0, and no rect reaches outside.
        QRect rect(random.bounded(size.width() - width + 1),
                   random.bounded(size.height() - height + 1), width, height);
        // Every fourth crop is pushed against one of the picture's edges.
        switch (random.bounded(8)) {
        case 0:
            rect.moveLeft(0);
            break;
        case 1:
            rect.moveTop(0);
            break;
        case 2:
            // Moving keeps the size. QRect's right edge is its last column, so it goes to width -
            // 1.
            rect.moveRight(size.width() - 1);
            break;
        case 3:
            rect.moveBottom(size.height() - 1);
            break;
        default:
            break;
        }
        return rect;
    }

private slots:
    void encodeRectCoversTheBlockGrid_data() {
        QTest::addColumn<QRect>("visible");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QRect>("encoded");
        const QSize size(333, 250);
        // Across, 40 to 59 lies in the units from 32 to 63; one unit of 16 more on each side makes
        // it 16 to 79, which is 64 wide. Down is the same.
        QTest::newRow("inside") << QRect(40, 40, 20, 20) << size << QRect(16, 16, 64, 64);
        QTest::newRow("top-left corner") << QRect(0, 0, 10, 10) << size << QRect(0, 0, 32, 32);
        QTest::newRow("to the right edge")
            << QRect(300, 100, 33, 5) << size << QRect(272, 80, 61, 48);
        QTest::newRow("near the bottom") << QRect(0, 200, 5, 20) << size << QRect(0, 176, 32, 64);
        // Rows 220 to 224 lie in the unit 208 to 239. With the margin that is 192 to 255, cut at
        // the picture's last row, 249, which leaves 58 rows.
        QTest::newRow("margin reaches the bottom")
            << QRect(0, 220, 5, 20) << size << QRect(0, 192, 32, 58);
        QTest::newRow("whole picture") << QRect(0, 0, 333, 250) << size << QRect(0, 0, 333, 250);
        QTest::newRow("larger than the picture")
            << QRect(-5, -5, 900, 900) << size << QRect(0, 0, 333, 250);
        QTest::newRow("outside") << QRect(400, 0, 10, 10) << size << QRect();
    }
    void encodeRectCoversTheBlockGrid() {
        QFETCH(QRect, visible);
        QFETCH(QSize, picture);
        QFETCH(QRect, encoded);
        QCOMPARE(JpegEncodeRectFor(visible, picture), encoded);
    }

    void cropsMatchTheWholePicture_data() {
        QTest::addColumn<QRect>("crop"); // of a Kodak photo; sides not multiples of 16 on purpose
        QTest::addColumn<int>("subsampling");
        const std::pair<const char*, JpegSettings::Subsampling> modes[] = {
            {"4:2:0", JpegSettings::Subsampling::S420},
            {"4:2:2", JpegSettings::Subsampling::S422},
            {"4:4:4", JpegSettings::Subsampling::S444},
            {"grey", JpegSettings::Subsampling::Grey}};
        for (const auto& [mode, subsampling] : modes) {
            for (const QRect crop : {QRect(0, 0, 768, 512), QRect(123, 77, 333, 250),
                                     QRect(300, 300, 77, 45), QRect(500, 0, 17, 500)}) {
                QTest::addRow("%s %dx%d", mode, crop.width(), crop.height())
                    << crop << static_cast<int>(subsampling);
            }
        }
    }
    void cropsMatchTheWholePicture() {
        QFETCH(QRect, crop);
        QFETCH(int, subsampling);
        const JpegSettings settings{static_cast<JpegSettings::Subsampling>(subsampling)};
        const QImage picture = LoadPicture(KodakPhoto(13)).copy(crop);
        // Seeded from the row's own values, so a row draws the same rects on each run.
        QRandomGenerator random(crop.width() * 1000 + crop.height() + subsampling);
        JpegRoundTrip whole, part;
        for (int quality : {0, 5, 23, 50, 77, 92, 100}) {
            const QImage reference =
                whole.RoundTrip(picture, quality, picture.rect(), settings).copy();
            for (int i = 0; i < 40; ++i) {
                const QRect visible = RandomRect(random, picture.size());
                // The unit depends on the subsampling: 16x16 at 4:2:0, 16x8 at 4:2:2, 8x8 at
                // 4:4:4.
                const QRect encoded =
                    JpegEncodeRectFor(visible, picture.size(), settings.McuSize());
                const QImage decoded = part.RoundTrip(picture, quality, encoded, settings);
                QVERIFY(!decoded.isNull());
                // The decoded part starts at encoded's corner: with visible at (40, 40) and
                // encoded at (16, 16), the cut starts at (24, 24).
                const QImage shown = decoded.copy(visible.translated(-encoded.topLeft()));
                // Coded as strips of rows on all cores, the same pixels again.
                const QImage inStrips =
                    ExactJpegCopy(picture, quality, visible, GeneralPool(), settings);
                if (shown != reference.copy(visible) || inStrips != reference.copy(visible)) {
                    QFAIL(qPrintable(QStringLiteral("q%1, visible %2,%3 %4x%5")
                                         .arg(quality)
                                         .arg(visible.x())
                                         .arg(visible.y())
                                         .arg(visible.width())
                                         .arg(visible.height())));
                }
            }
        }
    }

    void stripsOfATallPicture() {
        QImage tall(700, 1700, QImage::Format_RGB32);
        const QImage photo = LoadPicture(KodakPhoto(13));
        for (int y = 0; y < tall.height(); ++y) {
            // Repeats the photo's 512 rows down the 1700. Copying 700 * 4 bytes needs four bytes a
            // pixel and rows at least 700 wide.
            std::memcpy(tall.scanLine(y), photo.constScanLine(y % 512), 700 * 4);
        }
        JpegRoundTrip whole;
        const QImage reference = whole.RoundTrip(tall, 33).copy();
        QCOMPARE(ExactJpegCopy(tall, 33, tall.rect(), GeneralPool()), reference);
        // Starts at row 250, 10 rows into a 16-row unit, and ends at row 1550, so neither end
        // falls on the grid.
        QCOMPARE(ExactJpegCopy(tall, 33, QRect(5, 250, 600, 1301), GeneralPool()),
                 reference.copy(5, 250, 600, 1301));

        QImage tooWide(kJpegMaxDimension + 1, 4, QImage::Format_RGB32);
        tooWide.fill(Qt::white);
        // Only 100 columns are asked for, yet the copy is refused, because the whole picture could
        // not be coded.
        QVERIFY(ExactJpegCopy(tooWide, 33, QRect(0, 0, 100, 4), GeneralPool()).isNull());
    }

    // The margin is what makes the crops exact: without it, the decoder's smoothing of
    // chroma across block edges shows at the crop's inner edges.
    void withoutTheMarginCropsDiffer() {
        const QImage picture = LoadPicture(KodakPhoto(13));
        JpegRoundTrip whole, part;
        const QImage reference = whole.RoundTrip(picture, 75).copy();
        // All four numbers are multiples of 16, so the part's blocks line up with the whole's, and
        // a difference can only come from what lies beyond its edges.
        const QRect gridOnly(64, 64, 320, 240);
        const QImage decoded = part.RoundTrip(picture, 75, gridOnly);
        QVERIFY(decoded != reference.copy(gridOnly));
    }
};

QTEST_GUILESS_MAIN(TestRegionExactness)
#include "tst_region_exactness.moc"
