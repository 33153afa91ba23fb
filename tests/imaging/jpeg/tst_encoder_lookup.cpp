/*
 * Checks the lookup of an encoder by MIME type, which returns the entry's index and writes its
 * class id through a reference. The table rows pass their own lists; the last test passes none and
 * so searches the installed one.
 */
#include "JpegReencoding.h"

#include <QtTest>

// Lets a list of encoders travel through a test table's column and QFETCH.
Q_DECLARE_METATYPE(ImageEncoderList)

namespace {
const QUuid kBmp{"{557cf400-1a04-11d3-9a73-0000f81ef32e}"};
const QUuid kJpegA{"{557cf401-1a04-11d3-9a73-0000f81ef32e}"};
const QUuid kJpegB{"{8f1e0a4c-3b1d-4c55-9f1a-77d0c1a2b3c4}"};
// Matches no entry, so finding it still in place proves that a failed lookup leaves the caller's
// id alone.
const QUuid kUntouched{"{11111111-2222-3333-4444-555555555555}"};
} // namespace

class TestEncoderLookup : public QObject {
    Q_OBJECT
private slots:
    void lookup_data() {
        QTest::addColumn<ImageEncoderList>("encoders");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<int>("index");
        QTest::addColumn<QUuid>("clsid");

        const ImageEncoderList two{{kBmp, "image/bmp"}, {kJpegA, "image/jpeg"}};
        QTest::newRow("match") << two << "image/jpeg" << 1 << kJpegA;
        QTest::newRow("first entry") << two << "image/bmp" << 0 << kBmp;
        QTest::newRow("no match") << two << "image/png" << -1 << kUntouched;
        // The search cannot stop at the first hit: entries 0 and 2 both match, and 2 must be
        // returned with its own id.
        QTest::newRow("two matches: the later wins")
            << ImageEncoderList{{kJpegA, "image/jpeg"}, {kBmp, "image/bmp"}, {kJpegB, "image/jpeg"}}
            << "image/jpeg" << 2 << kJpegB;
        QTest::newRow("letter case differs") << two << "image/JPEG" << -1 << kUntouched;
        QTest::newRow("prefix only") << two << "image/jpe" << -1 << kUntouched;
        QTest::newRow("empty list") << ImageEncoderList{} << "image/jpeg" << -1 << kUntouched;
    }
    void lookup() {
        QFETCH(ImageEncoderList, encoders);
        QFETCH(QString, mimeType);
        QFETCH(int, index);
        QFETCH(QUuid, clsid);

        QUuid found = kUntouched;
        QCOMPARE(EncoderClsidForMimeType(mimeType, found, encoders), index);
        QCOMPARE(found, clsid);
    }

    // The index depends on the list's order, so only its sign is checked; the id tells which
    // encoder was found.
    void installedListHasOurJpegEncoder() {
        QUuid found;
        QVERIFY(EncoderClsidForMimeType("image/jpeg", found) >= 0);
        QCOMPARE(found, kTurboJpegEncoderClsid);
    }
};

QTEST_GUILESS_MAIN(TestEncoderLookup)
#include "tst_encoder_lookup.moc"
