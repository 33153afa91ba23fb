#include "PictureFiles.h"
#include "TestPictures.h"

#include <QtTest>

// Damaged JPEG files show exactly what libjpeg's own recovery gives, as `djpeg` writes it.
class TestDamagedJpeg : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QByteArray baseline_;
    QByteArray progressive_;

    static bool Run(const QString& program, const QStringList& args, QList<int> okCodes = {0}) {
        QProcess process;
        process.start(program, args);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
               okCodes.contains(process.exitCode());
    }
    QByteArray Encoded(const QStringList& switches) {
        const QString ppm = dir_.filePath("photo.ppm");
        const QString jpg = dir_.filePath("photo.jpg");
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
        QFile::remove(out);
        Run("djpeg", {"-ppm", "-outfile", out, path}, {0, 1, 2});
        return QImage(out).convertToFormat(QImage::Format_RGB32);
    }
    // The `n`th start-of-scan marker's offset.
    static qsizetype ScanMarker(const QByteArray& bytes, int n) {
        qsizetype at = -1;
        for (int i = 0; i <= n; ++i) {
            at = bytes.indexOf(QByteArray("\xFF\xDA", 2), at + 1);
        }
        return at;
    }
    static QByteArray Overwritten(QByteArray bytes, double where, int length) {
        QRandomGenerator random(7);
        const qsizetype at = static_cast<qsizetype>(bytes.size() * where);
        for (int i = 0; i < length; ++i) {
            bytes[at + i] = static_cast<char>(random.bounded(256));
        }
        return bytes;
    }

private slots:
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
        QVERIFY(!expected.isNull());
        QCOMPARE(LoadPicture(path), expected);
    }

    // A fatal error after the last row (here a second frame header where the end marker
    // should be) keeps the whole picture.
    void fatalErrorAfterTheRowsKeepsThem() {
        QByteArray bytes = baseline_.chopped(2); // without the end marker
        const qsizetype frame = bytes.indexOf(QByteArray("\xFF\xC0", 2));
        bytes += baseline_.mid(frame, 19) + QByteArray("\xFF\xD9", 2);
        QCOMPARE(LoadPicture(Saved(bytes)), Djpeg(Saved(baseline_)));
    }

    // A fatal error after a progressive file's first scan, in a later scan or in the markers
    // between, shows the picture of the scans read whole: djpeg's picture of the file cut
    // after the last of them, with an end marker.
    void fatalErrorInALaterScanShowsTheScansBefore_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qsizetype>("cut"); // where the scans read whole end
        const QByteArray& file = progressive_;
        const qsizetype scan5 = ScanMarker(file, 4);
        // The table that scan 5 starts with, and the one after scan 1.
        const qsizetype table5 = file.lastIndexOf(QByteArray("\xFF\xC4", 2), scan5);
        const qsizetype table2 = file.indexOf(QByteArray("\xFF\xC4", 2), ScanMarker(file, 0));
        QByteArray frame = file;
        frame.insert(table5, file.mid(file.indexOf(QByteArray("\xFF\xC2", 2)), 19));
        QTest::newRow("a second frame header before scan 5") << frame << table5;
        QByteArray range = file;
        range[scan5 + 7] = char(70); // the first coefficient of its band, past 63
        QTest::newRow("scan 5's header out of range") << range << table5;
        QByteArray undefined = file;
        undefined[scan5 + 6] = char(0x33); // names Huffman tables 3, which no marker defines
        QTest::newRow("scan 5 names an undefined Huffman table") << undefined << table5;
        QByteArray index = file;
        index[table5 + 4] = char(0x25); // no such table
        QTest::newRow("a bogus table before scan 5") << index << table5;
        QByteArray redefined = file;
        redefined[table2 + 4] = char(0x00); // scan 2's AC table made a DC one: scan 2 has none
        QTest::newRow("scan 2 left without its table") << redefined << table2;
        QByteArray inside = file;
        const qsizetype marker = (ScanMarker(file, 3) + ScanMarker(file, 4)) / 2;
        inside.insert(marker, file.mid(file.indexOf(QByteArray("\xFF\xC2", 2)), 19));
        QTest::newRow("a frame header inside scan 4's data") << inside << marker;
    }
    void fatalErrorInALaterScanShowsTheScansBefore() {
        QFETCH(QByteArray, bytes);
        QFETCH(qsizetype, cut);
        const QImage picture = LoadPicture(Saved(bytes));
        QCOMPARE(picture.size(), QSize(333, 250));
        QCOMPARE(picture, Djpeg(Saved(bytes.left(cut) + QByteArray("\xFF\xD9", 2))));
        ReadProblem problem;
        LoadPicture(Saved(bytes), nullptr, &problem);
        QCOMPARE(problem.kind, ReadProblem::Kind::Damaged);
        QVERIFY(!problem.message.isEmpty());
    }

    void orientationStillApplied() {
        // EXIF orientation 6 (turn 90 degrees clockwise) in an APP1 block after SOI.
        QByteArray exif(
            "Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0",
            6 + 8 + 2 + 12 + 4);
        QByteArray app1("\xFF\xE1", 2);
        app1 += char((exif.size() + 2) >> 8);
        app1 += char((exif.size() + 2) & 0xff);
        QByteArray bytes = baseline_.left(2) + app1 + exif + baseline_.mid(2);
        bytes.truncate(bytes.size() * 6 / 10);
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
        badTable[baseline_.indexOf(QByteArray("\xFF\xC4", 2)) + 4] = '\x7f'; // bad table class
        QTest::newRow("bad Huffman table") << badTable;
    }
    void nothingDecodedIsNoPicture() {
        QFETCH(QByteArray, bytes);
        QVERIFY(DecodePicture(bytes).isNull());
    }

    // The reason given is the error that stopped the library, not a warning before it.
    void theReasonIsTheErrorThatStopped() {
        QByteArray bytes = baseline_;
        const qsizetype jfif = bytes.indexOf("JFIF");
        QVERIFY(jfif > 0);
        bytes[jfif + 5] = char(3); // version 3.x: the library warns and goes on
        const qsizetype frame = bytes.indexOf(QByteArray("\xFF\xC0", 2));
        bytes[frame + 5] = 0; // no lines: the library stops
        bytes[frame + 6] = 0;
        ReadProblem problem;
        QVERIFY(DecodePicture(bytes, nullptr, &problem).isNull());
        QCOMPARE(problem.kind, ReadProblem::Kind::Damaged);
        QCOMPARE(problem.message, QStringLiteral("Empty JPEG image (DNL not supported)"));
    }
};

QTEST_GUILESS_MAIN(TestDamagedJpeg)
#include "tst_damaged_jpeg.moc"
