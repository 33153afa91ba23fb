/*
 * Checks that coefficients computed once from a picture can stand in for the library's full encode
 * and decode. WholeDct makes the coefficients, BaselineScanBytes has to predict the encoder's scan
 * size from them, and DecodeDctRows has to give the pixels of the library's round trip. Quality
 * enters only through the tables, so one set of coefficients serves the whole range from 0 to 100.
 * Two further tests cover coefficients the decoder has to refuse and decoding only some of the
 * rows.
 */
#include "BaselineCoding.h"
#include "DctDecoding.h"
#include "ImageService.h"
#include "JpegEncoder.h"
#include "JpegReencoding.h"
#include "PictureDct.h"
#include "TestPictures.h"

#include <QRandomGenerator>
#include <QtTest>

// Lets the enum travel through a test data column and QFETCH.
Q_DECLARE_METATYPE(JpegSettings::Subsampling)

namespace {

// The layout has to exist before ComputeDctRows fills it. The range is in MCU rows, not pixel
// rows, and covers the whole picture.
PictureDct WholeDct(const QImage& picture, JpegSettings::Subsampling subsampling) {
    PictureDct dct = DctLayout(picture.size(), subsampling);
    ComputeDctRows(picture, dct, 0, dct.McuRows());
    return dct;
}

// Bytes of the entropy-coded data in a baseline file: between the end of its scan header and
// the closing marker.
qint64 ScanBytesOf(const uchar* file, size_t size) {
    size_t at = 2; // after SOI
    // Each segment starts with FF, the marker and a big-endian length that counts its own two
    // bytes but not the marker, so the step is 2 + length: length bytes 00 43 give 67 and move on
    // by 69. The bound keeps those four bytes readable.
    while (at + 4 <= size) {
        const int marker = file[at + 1];
        const size_t length = size_t(file[at + 2]) << 8 | file[at + 3];
        at += 2 + length;
        if (marker == 0xDA) {
            // By now the position is past the scan header, and the last 2 bytes are the closing
            // marker: 1000 bytes with the scan starting at 600 leave 398.
            return qint64(size - at - 2);
        }
    }
    // The segments ran out without a scan header.
    return -1;
}

// Full-range noise with hard edges: the worst case for the range of decoded values.
QImage HarshPicture(QSize size) {
    QImage picture(size, QImage::Format_RGB32);
    // The fixed seed gives the same noise in each run, so a failure can be repeated.
    QRandomGenerator random(7);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // Cells are 3 px wide and 2 px high, so edges fall inside the 8x8 blocks. At y = 0, x
            // = 0 to 2 is on and x = 3 to 5 is off.
            const bool on = ((x / 3) + (y / 2)) % 2 == 0;
            picture.setPixel(x, y,
                             on ? qRgb(255, random.bounded(2) * 255, 0)
                                : qRgb(0, 255, random.bounded(256)));
        }
    }
    return picture;
}

} // namespace

// The shared front end, the size count and the decoder from coefficients reproduce the
// library's own encoder and decoder exactly.
class TestSharedCoding : public QObject {
    Q_OBJECT

private slots:
    void sameBytesAndPixelsAsTheLibrary_data() {
        QTest::addColumn<QRect>("crop");
        QTest::addColumn<JpegSettings::Subsampling>("subsampling");
        QTest::addColumn<bool>("harsh");
        // 100 px need 13 blocks of 8 and 134 px need 17, odd counts that do not fill the block
        // pairs of 4:2:0. 16x16 is exactly one 4:2:0 MCU, and 17x23 starts a second one in both
        // directions.
        const std::pair<const char*, QRect> crops[] = {
            {"333x250", QRect(20, 10, 333, 250)},
            {"100x75: odd blocks across", QRect(300, 200, 100, 75)},
            {"90x134: odd blocks down", QRect(7, 3, 90, 134)},
            {"16x16", QRect(400, 100, 16, 16)},
            {"17x23", QRect(401, 101, 17, 23)},
            {"8x9", QRect(402, 102, 8, 9)},
        };
        const std::pair<const char*, JpegSettings::Subsampling> modes[] = {
            {"4:2:0", JpegSettings::Subsampling::S420},
            {"4:2:2", JpegSettings::Subsampling::S422},
            {"4:4:4", JpegSettings::Subsampling::S444},
            {"grey", JpegSettings::Subsampling::Grey},
        };
        for (const auto& [cropName, crop] : crops) {
            for (const auto& [modeName, mode] : modes) {
                QTest::addRow("%s %s", cropName, modeName) << crop << mode << false;
            }
        }
        for (const auto& [modeName, mode] : modes) {
            // Only the size of this rectangle matters, because the noise is generated at that size
            // and not cut from a photo.
            QTest::addRow("harsh noise 61x45 %s", modeName) << QRect(0, 0, 61, 45) << mode << true;
        }
    }
    void sameBytesAndPixelsAsTheLibrary() {
        QFETCH(QRect, crop);
        QFETCH(JpegSettings::Subsampling, subsampling);
        QFETCH(bool, harsh);
        const QImage picture =
            harsh ? HarshPicture(crop.size()) : LoadPicture(KodakPhoto(23)).copy(crop);
        const JpegSettings settings{subsampling};
        const PictureDct dct = WholeDct(picture, subsampling);
        JpegEncoder encoder;
        JpegRoundTrip library;
        for (int quality = 0; quality <= 100; ++quality) {
            const QualityTables tables = QualityTablesFor(quality);
            QVERIFY(encoder.Encode(picture, picture.rect(), quality, settings));
            QCOMPARE(BaselineScanBytes(dct, tables, {}),
                     ScanBytesOf(encoder.Data(), encoder.Size()));
            QImage decoded(picture.size(), QImage::Format_RGB32);
            // A refusal passes for the harsh rows only, and skips just the pixel comparison. The
            // byte count above has already been checked for this quality.
            if (!DecodeDctRows(dct, tables, 0, picture.height(), decoded)) {
                QVERIFY2(harsh, "only wildly out-of-range values may be refused");
                continue;
            }
            const QImage expected = library.RoundTrip(picture, quality, picture.rect(), settings);
            // Compared by hand so that the failure names the quality and the largest channel
            // difference.
            if (decoded != expected) {
                QFAIL(qPrintable(QStringLiteral("quality %1: pixels differ by up to %2")
                                     .arg(quality)
                                     .arg(MaxChannelDifference(decoded, expected))));
            }
        }
    }

    // Values no real picture gives, where the library's plain and vector code would part.
    void wildCoefficientsAreRefused() {
        PictureDct dct = DctLayout(QSize(16, 16), JpegSettings::Subsampling::Grey);
        // The coefficients are written straight into the layout in place of ComputeDctRows, which
        // sets them from a picture.
        std::fill(dct.planes[0].coefficients.begin(), dct.planes[0].coefficients.end(), 16000);
        QImage decoded(16, 16, QImage::Format_RGB32);
        QVERIFY(!DecodeDctRows(dct, QualityTablesFor(100), 0, 16, decoded));
    }

    // Any run of rows decodes to the same pixels as the whole picture: the smoothing reads
    // the chroma rows just outside the run.
    void rowRunsMatchTheWhole_data() {
        QTest::addColumn<JpegSettings::Subsampling>("subsampling");
        QTest::newRow("4:2:0") << JpegSettings::Subsampling::S420;
        QTest::newRow("4:2:2") << JpegSettings::Subsampling::S422;
        QTest::newRow("grey") << JpegSettings::Subsampling::Grey;
    }
    void rowRunsMatchTheWhole() {
        QFETCH(JpegSettings::Subsampling, subsampling);
        const QImage picture = LoadPicture(KodakPhoto(1)).copy(3, 5, 203, 141);
        const PictureDct dct = WholeDct(picture, subsampling);
        const QualityTables tables = QualityTablesFor(30);
        QImage whole(picture.size(), QImage::Format_RGB32);
        QVERIFY(DecodeDctRows(dct, tables, 0, picture.height(), whole));
        // Runs are half-open. With 16-row MCUs, 15 to 17 straddles a boundary, 16 to 32 is exactly
        // one MCU row, and 140 to 141 is the last row of the 141 alone.
        for (const auto& [first, end] : {std::pair{0, 1},
                                         {1, 2},
                                         {15, 17},
                                         {16, 32},
                                         {63, 130},
                                         {64, 141},
                                         {139, 141},
                                         {140, 141}}) {
            // The target is only as tall as the run, so its row 0 holds picture row first.
            QImage part(picture.width(), end - first, QImage::Format_RGB32);
            QVERIFY(DecodeDctRows(dct, tables, first, end, part));
            QCOMPARE(part, whole.copy(0, first, picture.width(), end - first));
        }
    }
};

QTEST_GUILESS_MAIN(TestSharedCoding)
#include "tst_shared_coding.moc"
