/*
 * Compares the pictures loaded from broken JPEG files with what the `djpeg` tool writes for them,
 * pixel by pixel. One photo crop is encoded with `cjpeg` as a baseline and a progressive file
 * before the tests run; each case damages a copy, saves it in the temporary directory and loads
 * it. Where recovery is expected, `djpeg` supplies the reference picture; where nothing can be
 * decoded, the result must be null. Both tools have to be found by name, or no test gets past the
 * setup.
 */
#include "PictureFiles.h"
#include "TestPictures.h"

#include <QtTest>

// Damaged JPEG files show exactly what libjpeg's own recovery gives, as `djpeg` writes it.
class TestDamagedJpeg : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Set once in initTestCase and read by the tests and their data functions, so damage is done
    // to copies.
    QByteArray baseline_;
    QByteArray progressive_;

    // False also when the program can't start, crashes or runs longer than 60 seconds, whatever
    // `okCodes` holds.
    static bool Run(const QString& program, const QStringList& args, QList<int> okCodes = {0}) {
        QProcess process;
        process.start(program, args);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
               okCodes.contains(process.exitCode());
    }
    QByteArray Encoded(const QStringList& switches) {
        const QString ppm = dir_.filePath("photo.ppm");
        const QString jpg = dir_.filePath("photo.jpg");
        // The first call writes the crop and later ones reuse it, so both encodings come from the
        // same pixels.
        if (!QFileInfo::exists(ppm) &&
            !LoadPicture(KodakPhoto(23)).copy(0, 0, 333, 250).save(ppm, "PPM")) {
            return {};
        }
        if (!Run("cjpeg", switches + QStringList{"-quality", "85", "-outfile", jpg, ppm})) {
            return {};
        }
        QFile file(jpg);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString Saved(const QByteArray& bytes) {
        // Numbered so that files saved by one test, such as a damaged one and its reference, don't
        // overwrite each other.
        static int next = 0;
        const QString path = dir_.filePath(QStringLiteral("damaged%1.jpg").arg(next++));
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? path
                                                                                    : QString();
    }
    // What djpeg, with its default settings, writes for the file; it exits with 2 when it
    // warned of corrupt data, and with 1 when it gave up after writing what it had.
    QImage Djpeg(const QString& path) {
        const QString out = path + ".ppm";
        // Without this, output left from an earlier run on the same path could pass for this one's
        // if djpeg wrote nothing.
        QFile::remove(out);
        Run("djpeg", {"-ppm", "-outfile", out, path}, {0, 1, 2});
        return QImage(out).convertToFormat(QImage::Format_RGB32);
    }
    // The `n`th start-of-scan marker's offset.
    static qsizetype ScanMarker(const QByteArray& bytes, int n) {
        // Counted from 0, so `n` = 3 gives the fourth scan; starting at -1 makes the first search
        // begin at offset 0.
        qsizetype at = -1;
        for (int i = 0; i <= n; ++i) {
            at = bytes.indexOf(QByteArray("\xFF\xDA", 2), at + 1);
        }
        return at;
    }
    static QByteArray Overwritten(QByteArray bytes, double where, int length) {
        // The fixed seed writes the same bytes in each run, so a failure can be repeated.
        QRandomGenerator random(7);
        const qsizetype at = static_cast<qsizetype>(bytes.size() * where);
        for (int i = 0; i < length; ++i) {
            bytes[at + i] = static_cast<char>(random.bounded(256));
        }
        return bytes;
    }

private slots:
    // Qt Test calls this before the data functions, which cut up these bytes, and runs no test if
    // it fails.
    void initTestCase() {
        baseline_ = Encoded({"-baseline"});
        progressive_ = Encoded({"-progressive"});
        QVERIFY(!baseline_.isEmpty() && !progressive_.isEmpty());
    }

    void sameAsLibjpegsRecovery_data() {
        QTest::addColumn<QByteArray>("bytes");
        auto cut = [](const QByteArray& bytes, double keep) {
            return bytes.left(static_cast<qsizetype>(bytes.size() * keep));
        };
        for (const double keep : {0.3, 0.55, 0.8}) {
            QTest::addRow("baseline cut at %d %%", int(keep * 100)) << cut(baseline_, keep);
        }
        for (const double keep : {0.1, 0.2, 0.55, 0.9}) {
            QTest::addRow("progressive cut at %d %%", int(keep * 100)) << cut(progressive_, keep);
        }
        QTest::newRow("baseline, corrupt run mid-scan") << Overwritten(baseline_, 0.4, 64);
        QTest::newRow("progressive, corrupt run mid-scan") << Overwritten(progressive_, 0.5, 64);
        QByteArray stray = progressive_;
        stray.insert(ScanMarker(stray, 3), QByteArray(215, '\x5a'));
        QTest::newRow("progressive, stray bytes before a scan") << stray;
        QByteArray strayBaseline = baseline_;
        strayBaseline.insert(ScanMarker(strayBaseline, 0), QByteArray(40, '\x00'));
        QTest::newRow("baseline, stray bytes before the scan") << strayBaseline;
    }
    void sameAsLibjpegsRecovery() {
        QFETCH(QByteArray, bytes);
        const QString path = Saved(bytes);
        const QImage expected = Djpeg(path);
        // Two null pictures would compare equal, so the reference has to exist first.
        QVERIFY(!expected.isNull());
        QCOMPARE(LoadPicture(path), expected);
    }

    // A fatal error after the last row (here a second frame header where the end marker
    // should be) keeps the whole picture.
    void fatalErrorAfterTheRowsKeepsThem() {
        QByteArray bytes = baseline_.chopped(2); // without the end marker
        const qsizetype frame = bytes.indexOf(QByteArray("\xFF\xC0", 2));
        // 19 bytes are a whole frame header for three components: 2 of marker, then a segment of 8
        // + 3 * 3 = 17.
        bytes += baseline_.mid(frame, 19) + QByteArray("\xFF\xD9", 2);
        QCOMPARE(LoadPicture(Saved(bytes)), Djpeg(Saved(baseline_)));
    }

    // A fatal error inside a later progressive scan still shows the scans before it.
    void fatalErrorInALaterScanShowsTheScansBefore() {
        QByteArray bytes = progressive_;
        const qsizetype scan = ScanMarker(bytes, 4);
        const qsizetype frame = bytes.indexOf(QByteArray("\xFF\xC2", 2));
        bytes.insert(scan, bytes.mid(frame, 19)); // a second frame header before scan 5
        const QImage picture = LoadPicture(Saved(bytes));
        QCOMPARE(picture.size(), QSize(333, 250));
        // The reference is the file cut just where the second header went in, leaving djpeg the
        // first four scans.
        QCOMPARE(picture, Djpeg(Saved(progressive_.left(scan))));
    }

    void orientationStillApplied() {
        // EXIF orientation 6 (turn 90 degrees clockwise) in an APP1 block after SOI.
        QByteArray exif(
            "Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0",
            6 + 8 + 2 + 12 + 4);
        QByteArray app1("\xFF\xE1", 2);
        // The segment's length counts its own two bytes but not the marker: 32 bytes of EXIF give
        // 34, high byte first.
        app1 += char((exif.size() + 2) >> 8);
        app1 += char((exif.size() + 2) & 0xff);
        QByteArray bytes = baseline_.left(2) + app1 + exif + baseline_.mid(2);
        bytes.truncate(bytes.size() * 6 / 10);
        // djpeg leaves the orientation unapplied, so the reference is turned here.
        const QImage expected = Djpeg(Saved(bytes)).transformed(QTransform().rotate(90));
        QCOMPARE(LoadPicture(Saved(bytes)), expected);
    }

    void nothingDecodedIsNoPicture_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("headers only") << baseline_.left(ScanMarker(baseline_, 0));
        QTest::newRow("progressive headers only") << progressive_.left(ScanMarker(progressive_, 0));
        QTest::newRow("start marker and garbage")
            << QByteArray("\xFF\xD8\xFF", 3) + QByteArray(500, '\x33');
        QByteArray badTable = baseline_;
        // The class is in the high half of the byte after the marker and the length, 2 + 2 bytes
        // in; 0x7f makes it 7, where JPEG has only 0 and 1.
        badTable[baseline_.indexOf(QByteArray("\xFF\xC4", 2)) + 4] = '\x7f'; // bad table class
        QTest::newRow("bad Huffman table") << badTable;
    }
    void nothingDecodedIsNoPicture() {
        QFETCH(QByteArray, bytes);
        QVERIFY(DecodePicture(bytes).isNull());
    }
};

QTEST_GUILESS_MAIN(TestDamagedJpeg)
#include "tst_damaged_jpeg.moc"
