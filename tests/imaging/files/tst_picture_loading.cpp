/*
 * Loads pictures of known content and compares the result with what was put in. Some are painted
 * and encoded into a temporary folder at run time, others are fixtures whose pixels the rows spell
 * out. Qt Test calls a `_data` function once, before the test of the same name, and then runs that
 * test for each row, so the pictures a table names exist before its first row is checked. Problems
 * are compared as values, and transparency is judged after FlattenOntoWhite, as white pixels.
 */
#include "PictureFiles.h"
#include "ReadProblemCases.h"
#include "TestPictures.h"

#include <QtEndian>
#include <QtTest>

#include <libheif/heif.h>

// The files stay in `dir_` until the object goes. A name used twice would overwrite the earlier
// picture before the first row of the table runs, so the rows of one table need names of their
// own.
class TestPictureLoading : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    // A 40x30 picture: left half red, right half blue, saved under `name` in `format`.
    // The same picture as MakePicture's, coded by libheif's own encoders.
    QString MakeHeif(const QString& name, heif_compression_format format) {
        const QString path = dir_.filePath(name);
        heif_context* context = heif_context_alloc();
        heif_encoder* encoder = nullptr;
        heif_image* image = nullptr;
        // The chain stops at its first failure, for example when libheif has no encoder for the
        // format. What was not reached stays null, which the releases below rely on.
        bool made =
            heif_context_get_encoder_for_format(context, format, &encoder).code == heif_error_Ok &&
            heif_image_create(40, 30, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image)
                    .code == heif_error_Ok &&
            heif_image_add_plane(image, heif_channel_interleaved, 40, 30, 8).code == heif_error_Ok;
        if (made) {
            heif_encoder_set_lossy_quality(encoder, 90);
            int stride = 0;
            // The stride may be more than the 120 bytes that 40 RGB pixels take, so rows are found
            // by stride and not by width.
            uint8_t* rgb = heif_image_get_plane(image, heif_channel_interleaved, &stride);
            for (int y = 0; y < 30; ++y) {
                for (int x = 0; x < 40; ++x) {
                    uint8_t* pixel = rgb + y * stride + 3 * x;
                    pixel[0] = x < 20 ? 255 : 0;
                    pixel[1] = 0;
                    pixel[2] = x < 20 ? 0 : 255;
                }
            }
            made = heif_context_encode_image(context, image, encoder, nullptr, nullptr).code ==
                       heif_error_Ok &&
                   heif_context_write_to_file(context, QFile::encodeName(path).constData()).code ==
                       heif_error_Ok;
        }
        // Reached after success and failure alike, so nothing allocated here outlives the call.
        if (image) {
            heif_image_release(image);
        }
        if (encoder) {
            heif_encoder_release(encoder);
        }
        heif_context_free(context);
        // An empty path cannot be opened, so a format that could not be written fails its row
        // instead of passing unnoticed.
        return made ? path : QString();
    }

    // The format is given apart from the name, so the two may disagree, as the "lies.jpg" row
    // needs. Returns an empty path when Qt cannot write the format.
    QString MakePicture(const QString& name, const char* format) {
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        // Only columns 0 to 19 are repainted; the blue fill stays in columns 20 to 39.
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 20; ++x) {
                picture.setPixel(x, y, qRgb(255, 0, 0));
            }
        }
        const QString path = dir_.filePath(name);
        return picture.save(path, format, 100) ? path : QString();
    }

private slots:
    // Every reason a file gives no picture, or a damaged one, comes back as a value.
    void saysWhyAsAValue_data() { AddReadProblemRows(dir_); }
    // The `english` column serves two kinds: for OtherFormat it is the format's name, for TooLarge
    // the claimed size. For the other kinds it is not looked at.
    void saysWhyAsAValue() {
        QFETCH(QString, path);
        QFETCH(ReadProblem::Kind, kind);
        QFETCH(bool, shown);
        QFETCH(QString, english);
        ReadProblem problem;
        const QImage picture = LoadPicture(path, nullptr, &problem);
        QCOMPARE(problem.kind, kind);
        // Kind and picture are checked apart, because a damaged file may still give a picture.
        QCOMPARE(!picture.isNull(), shown);
        if (kind == ReadProblem::Kind::OtherFormat) {
            QCOMPARE(problem.format, english);
        }
        if (kind == ReadProblem::Kind::TooLarge) {
            // The first number stands for both sides, so a TooLarge row has to claim a square
            // picture.
            const QString side = english.section(' ', 0, 0); // "65535 x 65535": the claimed size
            QCOMPARE(problem.size, QSize(side.toInt(), side.toInt()));
        }
        if (kind == ReadProblem::Kind::Damaged && shown) {
            QVERIFY(!problem.message.isEmpty()); // the decoder's own words
        }
        // The whole read for the window says the same.
        QCOMPARE(ReadPictureFile(path).problem, problem);
    }

    // A PNG whose text chunk fails its check: shown, and the library's warning becomes the
    // note instead of a line on the error stream.
    void libpngWarningsBecomeTheNote() {
        const QString path = dir_.filePath("crc.png");
        QImage small(16, 8, QImage::Format_RGB32);
        small.fill(Qt::red);
        small.setText("Comment", "hello");
        QVERIFY(small.save(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // A PNG chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC. The
        // search lands on the type, so the length sits 4 bytes before it.
        const qsizetype text = bytes.indexOf("tEXt");
        QVERIFY(text > 0);
        const quint32 length = qFromBigEndian<quint32>(bytes.constData() + text - 4);
        // The first CRC byte follows the type and the data. "Comment", a zero byte and "hello"
        // make 13 bytes, which puts it at text + 17. Flipping all its bits is sure to change it.
        bytes[text + 4 + qsizetype(length)] = char(bytes[text + 4 + qsizetype(length)] ^ 0xFF);
        // readAll left the position at the end. The array kept its length, so writing from the
        // start replaces the file exactly.
        file.seek(0);
        file.write(bytes);
        file.close();
        ReadProblem problem;
        QVERIFY(!LoadPicture(path, nullptr, &problem).isNull());
        QCOMPARE(problem.kind, ReadProblem::Kind::Damaged);
        QVERIFY2(problem.message.contains("CRC"), qPrintable(problem.message));
    }

    void readsEachFormat_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("probe");
        QTest::addColumn<QRgb>("colour");
        // Both probes keep clear of the colour change at column 20. With blocks 16 pixels wide the
        // change falls in columns 16 to 31, while the probes at 5 and 35 lie in the blocks before
        // and after it, so lossy coding hardly mixes the colours there.
        const QPoint left(5, 15);
        QTest::newRow("png") << MakePicture("a.png", "PNG") << QSize(40, 30) << left
                             << qRgb(255, 0, 0);
        QTest::newRow("bmp") << MakePicture("a.bmp", "BMP") << QSize(40, 30) << left
                             << qRgb(255, 0, 0);
        QTest::newRow("jpeg") << MakePicture("a.jpeg", "JPEG") << QSize(40, 30) << QPoint(35, 15)
                              << qRgb(0, 0, 255);
        QTest::newRow("upper-case extension") << MakePicture("DSC0001.JPG", "JPEG") << QSize(40, 30)
                                              << QPoint(35, 15) << qRgb(0, 0, 255);
        QTest::newRow("tiff") << MakePicture("a.tif", "TIFF") << QSize(40, 30) << left
                              << qRgb(255, 0, 0);
        QTest::newRow("webp") << MakePicture("a.webp", "WEBP") << QSize(40, 30) << QPoint(35, 15)
                              << qRgb(0, 0, 255);
        QTest::newRow("heic") << MakeHeif("a.heic", heif_compression_HEVC) << QSize(40, 30) << left
                              << qRgb(255, 0, 0);
        QTest::newRow("avif") << MakeHeif("a.avif", heif_compression_AV1) << QSize(40, 30)
                              << QPoint(35, 15) << qRgb(0, 0, 255);
        // PNG bytes under a JPEG name: the row passes only if the content decides, not the
        // extension.
        QTest::newRow("png named .jpg")
            << MakePicture("lies.jpg", "PNG") << QSize(40, 30) << left << qRgb(255, 0, 0);
        QTest::newRow("gif, first frame of three")
            << Fixture("gif_animated_3frames_red_green_blue.gif") << QSize(32, 32) << QPoint(0, 0)
            << qRgb(224, 0, 0);
        // Orientation 6 is a quarter turn, so width and height swap: the stored picture is 64x32
        // and the loaded one has to be 32x64.
        QTest::newRow("exif orientation 6 stands upright")
            << Fixture("jpeg_exif_orientation6.jpg") << QSize(32, 64) << QPoint(29, 2)
            << qRgb(254, 1, 0);
        QTest::newRow("bmp stored top-down") << Fixture("bmp_24bit_topdown_negative_height.bmp")
                                             << QSize(64, 48) << QPoint(2, 45) << qRgb(8, 244, 47);
        QTest::newRow("1-bit bmp")
            << Fixture("bmp_1bit.bmp") << QSize(64, 48) << QPoint(29, 2) << qRgb(0, 0, 0);
        // At 4 bytes a pixel, 5793 x 5793 takes 134,235,396 bytes, just above 128 MB
        // (134,217,728); 5792 x 5792 would still fit. The probe of -1 leaves out the colour check.
        QTest::newRow("over the default 128 MB reader cap")
            << Fixture("limit_edge_png_gray8_5793x5793.png") << QSize(5793, 5793) << QPoint(-1, -1)
            << QRgb();
    }
    void readsEachFormat() {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QFETCH(QPoint, probe);
        QFETCH(QRgb, colour);
        const QImage picture = LoadPicture(path);
        QVERIFY(!picture.isNull());
        // Whatever the file holds, 1-bit and 8-bit grey included, the loader has to hand out one
        // of these two 32-bit formats.
        QVERIFY(picture.format() == QImage::Format_RGB32 ||
                picture.format() == QImage::Format_ARGB32);
        if (size.isValid()) {
            QCOMPARE(picture.size(), size);
        }
        if (probe.x() >= 0) {
            const QRgb got = picture.pixel(probe);
            // Each channel may be off by up to 23, which leaves room for the lossy formats while
            // red and blue stay far apart. Alpha is not compared.
            QVERIFY2(std::abs(qRed(got) - qRed(colour)) < 24 &&
                         std::abs(qGreen(got) - qGreen(colour)) < 24 &&
                         std::abs(qBlue(got) - qBlue(colour)) < 24,
                     qPrintable(QString::number(got, 16)));
        }
        // Read from the file as it goes (Qt's readers) or from its bytes: the same picture.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // This compares the whole picture, so it also covers rows without a probe.
        QCOMPARE(DecodePicture(file.readAll()), picture);
    }

    // Only the first frame's pixels come from the file; the rest of the canvas, and its
    // transparent index, are transparent (white on the panel).
    void gifFrameOnItsCanvas_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("canvas");
        QTest::addColumn<QPoint>("probe");
        QTest::addColumn<QRgb>("colour");
        const QString small = Fixture("gif_frame_smaller_than_canvas_local_table.gif");
        const QString interlaced = Fixture("gif_interlaced_transparent_index.gif");
        const QRgb white = qRgb(255, 255, 255);
        QTest::newRow("local table, frame pixel")
            << small << QSize(16, 16) << QPoint(0, 0) << qRgb(255, 0, 0);
        QTest::newRow("local table, outside the frame")
            << small << QSize(16, 16) << QPoint(1, 0) << white;
        QTest::newRow("local table, far corner")
            << small << QSize(16, 16) << QPoint(15, 15) << white;
        // By these probes the frame starts at column 2, row 1 and is four rows high. Interlacing
        // stores such a frame's rows as 0, 2, 1, 3, which are canvas rows 1, 3, 2, 4. A reader
        // that ignored it would swap canvas rows 2 and 3, and the probes there expect different
        // colours.
        QTest::newRow("interlaced, first row")
            << interlaced << QSize(8, 6) << QPoint(3, 1) << qRgb(0, 0, 255);
        QTest::newRow("interlaced, second pass row")
            << interlaced << QSize(8, 6) << QPoint(4, 3) << qRgb(255, 0, 0);
        QTest::newRow("interlaced, last pass rows")
            << interlaced << QSize(8, 6) << QPoint(2, 2) << qRgb(0, 0, 255);
        QTest::newRow("interlaced, fourth row")
            << interlaced << QSize(8, 6) << QPoint(5, 4) << qRgb(0, 0, 255);
        QTest::newRow("transparent index") << interlaced << QSize(8, 6) << QPoint(4, 1) << white;
        QTest::newRow("left of the frame") << interlaced << QSize(8, 6) << QPoint(1, 2) << white;
        QTest::newRow("below the frame") << interlaced << QSize(8, 6) << QPoint(3, 5) << white;
    }
    void gifFrameOnItsCanvas() {
        QFETCH(QString, path);
        QFETCH(QSize, canvas);
        QFETCH(QPoint, probe);
        QFETCH(QRgb, colour);
        const QImage picture = FlattenOntoWhite(LoadPicture(path));
        QCOMPARE(picture.size(), canvas);
        // No tolerance here: GIF colours come straight from a palette.
        QCOMPARE(picture.pixel(probe), colour);
    }

    void alphaIsFlattenedOntoWhite() {
        const QImage picture = LoadPicture(Fixture("pngsuite_basn6a08.png"));
        // ARGB32 holds colours not multiplied by alpha, which the blend below takes for granted.
        QCOMPARE(picture.format(), QImage::Format_ARGB32);
        const QImage flat = FlattenOntoWhite(picture);
        QCOMPARE(flat.format(), QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb p = picture.pixel(x, y);
                const int a = qAlpha(p);
                // Source over white, with 127 added to round to the nearest. Red 200 at alpha 51
                // gives (10200 + 52020 + 127) / 255 = 244.
                const int expectedRed = (qRed(p) * a + 255 * (255 - a) + 127) / 255;
                QVERIFY(std::abs(qRed(flat.pixel(x, y)) - expectedRed) <= 1);
            }
        }
        // Fully transparent pixels become the panel's white.
        QCOMPARE(qAlpha(picture.pixel(0, 0)) == 0, flat.pixel(0, 0) == qRgb(255, 255, 255));
    }

    // 16-bit PNGs whose transparency is one key colour (tRNS): Qt's own reader gets them
    // wrong. Left half: the key colour; right half: an opaque colour.
    void sixteenBitKeyColourTransparency_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QRgb>("opaque");
        QTest::newRow("RGB") << Fixture("png_rgb16_trns.png") << qRgb(254, 32, 16);
        QTest::newRow("grey") << Fixture("png_gray16_trns.png") << qRgb(191, 191, 191);
    }
    void sixteenBitKeyColourTransparency() {
        QFETCH(QString, path);
        QFETCH(QRgb, opaque);
        const QImage flat = FlattenOntoWhite(LoadPicture(path));
        QCOMPARE(flat.size(), QSize(16, 8));
        // The key colour must vanish entirely, so white is exact. The opaque side may be one level
        // off, for the rounding from 16 bits to 8.
        QCOMPARE(flat.pixel(2, 4), qRgb(255, 255, 255));
        const QRgb got = flat.pixel(12, 4);
        QVERIFY2(std::abs(qRed(got) - qRed(opaque)) <= 1 &&
                     std::abs(qGreen(got) - qGreen(opaque)) <= 1 &&
                     std::abs(qBlue(got) - qBlue(opaque)) <= 1,
                 qPrintable(QString::number(got, 16)));
    }

    void brokenFilesGiveAnEmptyPicture_data() {
        QTest::addColumn<QString>("path");
        // The file name doubles as the row's name, so a failure says which file it was.
        for (const char* name :
             {"zero_bytes.png", "text_renamed.png", "pngsuite_xs1n0g01.png",
              "pngsuite_xcsn0g01.png", "truncated_png_idat10pct.png",
              "bomb_png_ihdr_65535x65535_rgba.png", "bomb_gif_65535x65535.gif",
              "bomb_jpeg_sof_65500x65500.jpg", "bomb_bmp_header_50000x50000_24bit.bmp"}) {
            QTest::newRow(name) << Fixture(name);
        }
        QTest::newRow("missing file") << dir_.filePath("nothing-here.png");
        QTest::newRow("folder") << dir_.path();
    }
    void brokenFilesGiveAnEmptyPicture() {
        QFETCH(QString, path);
        const QImage picture = LoadPicture(path);
        QVERIFY(picture.isNull());
        QCOMPARE(picture.width(), 0);
        QCOMPARE(picture.height(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPictureLoading)
#include "tst_picture_loading.moc"
