#include "JpegFileDecoder.h"
#include "PictureFiles.h"
#include "TestPictures.h"

#include <QtTest>

#include <sys/stat.h>

// Damaged and hostile files: never stray memory, never a hang.
class TestHostileDecoding : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    QString Truncated(const QString& name, const QByteArray& bytes, double keep) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes.left(static_cast<qsizetype>(bytes.size() * keep)));
        return path;
    }
    static QByteArray Encoded(const QImage& picture, const char* format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, format);
        return bytes;
    }

    // An 8-bit run-length BMP, 16x16, whose data jumps over most pixels with a delta code
    // and ends early: the skipped pixels are never written by the reader.
    QString RunLengthBmpWithSkips() {
        QByteArray data;
        data.append("\x04\x01", 2);         // four pixels of palette entry 1
        data.append("\x00\x02\x05\x06", 4); // delta: move 5 right, 6 up
        data.append("\x03\x01", 2);         // three more pixels
        data.append("\x00\x01", 2);         // end of bitmap
        const quint32 paletteBytes = 256 * 4;
        const quint32 offset = 14 + 40 + paletteBytes;
        QByteArray bmp;
        QDataStream out(&bmp, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::LittleEndian);
        out.writeRawData("BM", 2);
        out << quint32(offset + data.size()) << quint32(0) << offset;
        out << quint32(40) << qint32(16) << qint32(16) << quint16(1) << quint16(8)
            << quint32(1 /* BI_RLE8 */) << quint32(data.size()) << qint32(2835) << qint32(2835)
            << quint32(256) << quint32(0);
        for (quint32 i = 0; i < 256; ++i) {
            out << quint32(i == 1 ? 0x00ff0000 : 0x00000000);
        }
        out.writeRawData(data.constData(), static_cast<int>(data.size()));
        const QString path = dir_.filePath("rle8_skips.bmp");
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bmp);
        return path;
    }

private slots:
    void sameResultWhateverTheHeapHeld() {
        const QImage photo = LoadPicture(KodakPhoto(1)).copy(0, 0, 200, 120);
        QImage topDown = photo.mirrored(); // saved with a negative height by some tools
        QStringList files{
            Truncated("half.bmp", Encoded(photo, "BMP"), 0.5),
            Truncated("tenth.bmp", Encoded(photo.convertToFormat(QImage::Format_Indexed8), "BMP"),
                      0.1),
            Truncated("half.jpg", Encoded(photo, "JPEG"), 0.5),
            RunLengthBmpWithSkips(),
        };
        for (const char* name : {"truncated_jpeg_scan10pct.jpg", "truncated_gif_lzw10pct.gif",
                                 "truncated_png_idat10pct.png", "bmpsuite_pal8badindex.bmp",
                                 "bmp_24bit_topdown_negative_height.bmp", "bmp_1bit.bmp",
                                 "gif_frame_smaller_than_canvas_local_table.gif",
                                 "gif_interlaced_transparent_index.gif"}) {
            files << Fixture(name);
        }
        QByteArray firstRun;
        for (const char* fill : {"0", "85", "170"}) {
            QProcess hashes;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("MALLOC_PERTURB_", fill);
            hashes.setProcessEnvironment(environment);
            hashes.start(PICTURE_HASHES, files);
            QVERIFY(hashes.waitForFinished(60000));
            QCOMPARE(hashes.exitCode(), 0);
            const QByteArray output = hashes.readAllStandardOutput();
            QCOMPARE(output.count('\n'), files.size());
            if (firstRun.isEmpty()) {
                firstRun = output;
            } else {
                QCOMPARE(output, firstRun);
            }
        }
    }

    // libjpeg's recovery: the rows the data holds, then the flat grey of empty blocks.
    void truncatedJpegKeepsItsTopRows() {
        const QImage picture = LoadPicture(Fixture("truncated_jpeg_scan10pct.jpg"));
        QCOMPARE(picture.size(), QSize(256, 256));
        QVERIFY(picture.pixel(128, 2) != qRgb(128, 128, 128));
        QCOMPARE(picture.pixel(128, 250), qRgb(128, 128, 128));
    }

    void cmykJpegHasItsColours() {
        // Adobe CMYK is stored inverted; read plainly it would look like a negative.
        const QRgb centre = LoadPicture(Fixture("jpeg_cmyk_adobe.jpg")).pixel(32, 24);
        QVERIFY2(std::abs(qRed(centre) - 129) < 8 && std::abs(qGreen(centre) - 130) < 8 &&
                     std::abs(qBlue(centre) - 57) < 8,
                 qPrintable(QString::number(centre, 16)));
    }

    // Ten thousand repeated progressive scans would take minutes to decode.
    void scanFloodIsCutShort() {
        QFile seed(Fixture("jpeg_progressive_scan_flood_2048px_400.jpg"));
        QVERIFY(seed.open(QIODevice::ReadOnly));
        const QByteArray bytes = seed.readAll();
        const qsizetype firstScan = bytes.indexOf(QByteArray("\xFF\xDA", 2));
        const qsizetype end = bytes.lastIndexOf(QByteArray("\xFF\xD9", 2));
        QVERIFY(firstScan > 0 && end > firstScan);
        QByteArray flood = bytes.left(firstScan);
        for (int i = 0; i < 25; ++i) {
            flood += bytes.mid(firstScan, end - firstScan);
        }
        flood += QByteArray("\xFF\xD9", 2);

        QElapsedTimer timer;
        timer.start();
        const QImage picture = DecodePicture(flood);
        qInfo("10,000 scans: %lld ms", timer.elapsed());
        // The picture of the scans read before the limit.
        QCOMPARE(picture.size(), QSize(2048, 2048));
    }

    void onlyRegularFilesAreRead() {
        const QString fifo = dir_.filePath("pipe.png");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(!IdentifyFile(fifo));
        QVERIFY(LoadPicture(fifo).isNull()); // returns at once instead of waiting for a writer
        QVERIFY(LoadPicture(QStringLiteral("/dev/zero")).isNull());
        QVERIFY(LoadPicture(dir_.path()).isNull());
    }
};

QTEST_GUILESS_MAIN(TestHostileDecoding)
#include "tst_hostile_decoding.moc"
