#include "JpegReencoding.h"
#include "PictureDocument.h"
#include "PictureFiles.h"
#include "QualityFigures.h"
#include "TestPictures.h"
#include "WorkerPools.h"

#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(JpegSettings)

// The shown picture without a window: which file, its pixels, and the copy of the part in
// view, coded at once or on the workers, and reused only while it is still exact.
class TestPictureDocument : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    QString SaveCrop(const QString& name, const QRect& rect) {
        const QString path = dir_.filePath(name);
        return LoadPicture(KodakPhoto(23)).copy(rect).save(path) ? path : QString();
    }
    static bool Read(PictureDocument& document) {
        return QTest::qWaitFor([&] { return document.Current(); }, 20000);
    }

private slots:
    void takesOnlyExistingFiles_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("taken");
        QTest::newRow("a photo") << KodakPhoto(1) << true;
        QTest::newRow("not a picture: taken, shows nothing") << Fixture("text_renamed.png") << true;
        QTest::newRow("missing") << QStringLiteral("/nonexistent/picture.png") << false;
        QTest::newRow("a folder") << QStringLiteral(TEST_DATA_DIR "/kodak") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void takesOnlyExistingFiles() {
        QFETCH(QString, path);
        QFETCH(bool, taken);
        PictureDocument document;
        QCOMPARE(document.SetPath(path), taken);
        QCOMPARE(document.Path(), taken ? path : QString());
        QVERIFY(Read(document));
        QCOMPARE(document.Picture().identity.has_value(), taken);
    }

    // The copy made last serves again only for the same picture, quality and pixels, and only
    // where it holds the view exactly.
    void copyReuseRule_data() {
        QTest::addColumn<QRect>("visible");
        QTest::addColumn<int>("quality");
        QTest::addColumn<JpegSettings>("settings");
        QTest::addColumn<bool>("otherPicture");
        QTest::addColumn<bool>("serves");
        const QRect made(10, 20, 100, 80);
        QTest::newRow("the same view") << made << 40 << JpegSettings{} << false << true;
        QTest::newRow("inside it (zoomed in)")
            << QRect(30, 40, 20, 10) << 40 << JpegSettings{} << false << true;
        QTest::newRow("optimised and progressive: the same pixels")
            << made << 40 << JpegSettings{JpegSettings::Subsampling::S420, true, true} << false
            << true;
        QTest::newRow("another quality") << made << 41 << JpegSettings{} << false << false;
        QTest::newRow("another subsampling")
            << made << 40 << JpegSettings{JpegSettings::Subsampling::S444} << false << false;
        QTest::newRow("one pixel beyond it")
            << made.adjusted(0, 0, 1, 0) << 40 << JpegSettings{} << false << false;
        QTest::newRow("another picture") << made << 40 << JpegSettings{} << true << false;
    }
    void copyReuseRule() {
        QFETCH(QRect, visible);
        QFETCH(int, quality);
        QFETCH(JpegSettings, settings);
        QFETCH(bool, otherPicture);
        QFETCH(bool, serves);
        const PictureDocument::MadeCopy made{7, QRect(10, 20, 100, 80), 40, JpegSettings{}};
        QCOMPARE(PictureDocument::Serves(made, otherPicture ? 8 : 7, {visible, quality, settings}),
                 serves);
    }

    // Small views are coded on the spot, large ones on the workers; either way the pixels are
    // the whole picture's copy, and until a large one comes the last copy stands in.
    void copyIsTheWholePicturesCopy_data() {
        QTest::addColumn<QRect>("visible");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("small view") << QRect(13, 7, 300, 200) << true;
        QTest::newRow("large view") << QRect(0, 0, 700, 500) << false;
    }
    void copyIsTheWholePicturesCopy() {
        QFETCH(QRect, visible);
        QFETCH(bool, atOnce);
        PictureDocument document;
        QVERIFY(document.SetPath(KodakPhoto(13)));
        QVERIFY(Read(document));
        const QImage picture = document.Picture().pixels;
        const QImage whole = ReencodeAsJpeg(QImage(picture), 30);
        // An earlier copy at another quality, coded at once: what stands in meanwhile.
        const PictureDocument::CopyView before = document.Copy({QRect(0, 0, 100, 100), 80, {}});
        QVERIFY(before.exact);

        QSignalSpy changed(&document, &PictureDocument::Changed);
        const PictureDocument::CopyRequest request{visible, 30, {}};
        document.PrepareCopy(request);
        QCOMPARE(document.CopyPending(), !atOnce);
        PictureDocument::CopyView copy = document.Copy(request);
        if (!atOnce) {
            QVERIFY(!copy.exact);
            QVERIFY(copy.pixels.isNull()); // the small earlier copy does not cover this view
            QTRY_VERIFY_WITH_TIMEOUT(!document.CopyPending(), 20000);
            QCOMPARE(changed.size(), 1);
            copy = document.Copy(request);
        }
        QVERIFY(copy.exact);
        QCOMPARE(copy.pixels.copy(copy.part), whole.copy(visible));
        // Inside it, at the same quality: the same copy serves, nothing new is made.
        document.PrepareCopy({visible.adjusted(5, 5, -5, -5), 30, {}});
        QVERIFY(!document.CopyPending());
    }

    // The whole copy the figures measured serves every view at its quality and settings, a large
    // one on its way included; another picture's, or a copy of another size, is not taken.
    void wholeCopyFromTheFiguresServesEveryView() {
        PictureDocument document;
        QVERIFY(document.SetPath(KodakPhoto(13)));
        QVERIFY(Read(document));
        const QImage picture = document.Picture().pixels;
        const JpegSettings settings{JpegSettings::Subsampling::S444, true, false};
        QImage whole;
        QVERIFY(ComputeQualityFigures(picture, 30, GeneralPool(), settings, {}, {}, false, {},
                                      nullptr, false, &whole));
        QCOMPARE(whole, ExactJpegCopy(picture, 30, picture.rect(), GeneralPool(), settings));

        const PictureDocument::CopyRequest large{QRect(0, 0, 700, 500), 30, settings};
        document.TakeWholeCopy(picture.cacheKey() + 1, 30, settings, whole);
        document.TakeWholeCopy(picture.cacheKey(), 30, settings, whole.copy(0, 0, 10, 10));
        QVERIFY(!document.Copy(large).exact);
        document.PrepareCopy(large);
        QVERIFY(document.CopyPending());
        QSignalSpy changed(&document, &PictureDocument::Changed);
        document.TakeWholeCopy(picture.cacheKey(), 30, settings, whole);
        QCOMPARE(changed.size(), 1);
        QVERIFY(!document.CopyPending());
        for (const QRect& visible : {large.visible, QRect(101, 37, 50, 60)}) {
            const PictureDocument::CopyView copy = document.Copy({visible, 30, settings});
            QVERIFY(copy.exact);
            QCOMPARE(copy.pixels.copy(copy.part), whole.copy(visible));
        }
        // Another quality is coded as before.
        QVERIFY(!document.Copy({QRect(0, 0, 10, 10), 31, settings}).pixels.isNull());
    }

    // The file rewritten on disk is read again; deleted, its picture stays (to be saved) until
    // a file of that name comes back.
    void followsTheFileOnDisk() {
        const QString path = dir_.filePath("changing.bmp");
        QImage red(64, 48, QImage::Format_RGB32), blue(64, 48, QImage::Format_RGB32);
        red.fill(Qt::red);
        blue.fill(Qt::blue);
        QVERIFY(red.save(path, "BMP"));
        PictureDocument document;
        QVERIFY(document.SetPath(path));
        QVERIFY(Read(document));
        QCOMPARE(document.Picture().pixels.pixel(0, 0), qRgb(255, 0, 0));
        QSignalSpy changed(&document, &PictureDocument::Changed);
        QTest::qWait(20); // a new modification time
        QVERIFY(blue.save(path, "BMP"));
        QTRY_COMPARE(document.Picture().pixels.pixel(0, 0), qRgb(0, 0, 255));
        QVERIFY(!changed.isEmpty());
        QVERIFY(QFile::remove(path));
        QTRY_VERIFY(document.FileDeleted());
        QCOMPARE(document.Picture().pixels.pixel(0, 0), qRgb(0, 0, 255));
        QVERIFY(document.Current());
        QCOMPARE(document.Path(), path);
        QVERIFY(red.save(path, "BMP"));
        QTRY_COMPARE(document.Picture().pixels.pixel(0, 0), qRgb(255, 0, 0));
        QVERIFY(!document.FileDeleted());
    }

    // Two choices in a row: the newer is shown, whichever read ends first.
    void theNewerOfTwoChoicesWins() {
        const QString small = SaveCrop("small.png", QRect(0, 0, 100, 80));
        PictureDocument document;
        QSignalSpy changed(&document, &PictureDocument::Changed);
        QVERIFY(document.SetPath(KodakPhoto(4)));
        QVERIFY(document.SetPath(small));
        QVERIFY(Read(document));
        QCOMPARE(document.Picture().pixels.size(), QSize(100, 80));
        QTest::qWait(100); // nothing of the older read follows
        QCOMPARE(document.Picture().pixels.size(), QSize(100, 80));
        QCOMPARE(changed.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestPictureDocument)
#include "tst_picture_document.moc"
