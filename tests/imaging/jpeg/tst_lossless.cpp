/*
 * Recodes JPEG files and compares the result with jpegtran's output for the matching switches. The
 * data function first builds one of its sources in dir_, a member, so the file is still there when
 * the rows run. Expected bytes and decoded pixels come from outside programs, which must be on the
 * path. The later tests check the pixel limit and input that cannot be recoded.
 */
#include "JpegLossless.h"
#include "PictureFiles.h"
#include "TestPictures.h"

#include <QtTest>

// Lossless recoding writes jpegtran's bytes, and the pixels stay the source's.
class TestLossless : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    static QByteArray Read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QByteArray Jpegtran(const QStringList& switches, const QString& path) {
        QProcess jpegtran;
        jpegtran.start("jpegtran", switches + QStringList{path});
        // jpegtran writes the new file to standard output. A failed run gives an empty array,
        // which the caller rejects before comparing.
        return jpegtran.waitForFinished(60000) && jpegtran.exitCode() == 0
                   ? jpegtran.readAllStandardOutput()
                   : QByteArray();
    }

private slots:
    void sameBytesAsJpegtran_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<bool>("keep");
        // A photo saved by Qt (JFIF), with a comment added.
        const QString photo = dir_.filePath("photo.jpg");
        // 301x203 is no multiple of 8 either way, so the last blocks are only partly picture.
        QVERIFY(LoadPicture(KodakPhoto(23)).copy(0, 0, 301, 203).save(photo, "JPEG", 85));
        QProcess comment;
        comment.start("wrjpgcom", {"-comment", "a note", photo});
        QVERIFY(comment.waitForFinished(60000));
        const QString commented = dir_.filePath("commented.jpg");
        QFile out(commented);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(comment.readAllStandardOutput());
        // Closing flushes the file before the recoder and jpegtran read it.
        out.close();
        for (const auto& [name, source] : {std::pair{"commented", commented},
                                           {"EXIF, rotated", Fixture("jpeg_exif_orientation6.jpg")},
                                           {"progressive", Fixture("jpeg_progressive.jpg")},
                                           {"grey", Fixture("jpeg_grayscale.jpg")},
                                           {"CMYK, Adobe", Fixture("jpeg_cmyk_adobe.jpg")}}) {
            for (const bool progressive : {false, true}) {
                for (const bool keep : {false, true}) {
                    QTest::addRow("%s%s%s", name, progressive ? ", progressive" : "",
                                  keep ? ", metadata kept" : "")
                        << source << progressive << keep;
                }
            }
        }
    }
    void sameBytesAsJpegtran() {
        QFETCH(QString, source);
        QFETCH(bool, progressive);
        QFETCH(bool, keep);
        const auto recoded = RecodeJpegLosslessly(Read(source), {progressive, keep, 0});
        QVERIFY(recoded);
        // -optimize is given in both modes because the recoder fits its Huffman tables to the file
        // even when it does not write progressive scans.
        QStringList switches{"-copy", keep ? "all" : "none", "-optimize"};
        if (progressive) {
            switches << "-progressive";
        }
        const QByteArray expected = Jpegtran(switches, source);
        QVERIFY(!expected.isEmpty());
        // Sizes come first: a mismatch there is printed as two numbers, while the check of the
        // bytes prints no values.
        QCOMPARE(recoded->size(), expected.size());
        QVERIFY(*recoded == expected);
        // Not a pixel changes.
        const QString written = dir_.filePath("recoded.jpg");
        QFile file(written);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(*recoded);
        file.close();
        const auto djpeg = [](const QString& path) {
            QProcess decoder;
            decoder.start("djpeg", {"-pnm", path});
            decoder.waitForFinished(60000);
            return decoder.readAllStandardOutput();
        };
        QCOMPARE(djpeg(written), djpeg(source));
    }

    // A frame larger than pictures may be is refused before its coefficients are read (a small
    // file claiming 65500x65500 would take gigabytes); one at the limit is recoded.
    void framesOverTheLimitAreRefused() {
        QSize refused;
        // 65500 * 65500 is 4290250000, more than a signed 32-bit count holds.
        QVERIFY(!RecodeJpegLosslessly(Read(Fixture("bomb_jpeg_sof_65500x65500.jpg")),
                                      {false, false, MaxPicturePixels()}, &refused));
        QCOMPARE(refused, QSize(65500, 65500));
        const QString source = Fixture("jpeg_grayscale.jpg");
        const QSize size = LoadPicture(source).size();
        QSize none;
        // The limit is inclusive: exactly width times height passes and leaves the size empty,
        // while a limit one pixel lower refuses the same file. The width is widened to 64 bits
        // before multiplying.
        QVERIFY(RecodeJpegLosslessly(Read(source),
                                     {false, false, qint64(size.width()) * size.height()}, &none));
        QVERIFY(none.isEmpty());
        QVERIFY(!RecodeJpegLosslessly(Read(source),
                                      {false, false, qint64(size.width()) * size.height() - 1}));
    }

    void notAJpeg() {
        QVERIFY(!RecodeJpegLosslessly(Read(KodakPhoto(1)), {}));
        QVERIFY(!RecodeJpegLosslessly(QByteArray(), {}));
        // Input that starts as a file should but stops after 200 bytes.
        QVERIFY(!RecodeJpegLosslessly(Read(Fixture("truncated_jpeg_scan10pct.jpg")).left(200), {}));
    }
};

QTEST_GUILESS_MAIN(TestLossless)
#include "tst_lossless.moc"
