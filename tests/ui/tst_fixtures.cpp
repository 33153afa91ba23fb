/*
 * Runs a table of image files, among them odd, broken and oversized ones, through loading,
 * flattening and JPEG coding, then compares the panel's pixels with those results. The expected
 * images come from the same functions called directly, so the test checks that the panel shows
 * what they return and that sizes match the table. One window and panel serve the whole run; a row
 * must therefore set both quality and path before it grabs. A file that cannot be read is expected
 * to leave the panel white, not to stop the run.
 */
#include "JpegReencoding.h"
#include "PictureFiles.h"
#include "TestPictures.h"
#include "Unit1.h"
#include "WidgetTestPlatform.h"

#include <QColorSpace>
#include <QDir>
#include <QtTest>

namespace {
enum class Outcome {
    Shown,      // the picture and its JPEG copy
    ShownAlone, // the picture, but it cannot be coded as JPEG
    Nothing,    // the panel stays white
};
} // namespace
// Needed to store the enum in a test data column; it must stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Outcome)

// Every fixture, from load through re-encoding to the panel's paint.
class TestFixtures : public QObject {
    Q_OBJECT
    QWidget window_;
    // Owned by window_ as its child and reused by the rows, so a picture left over from the row
    // before would show up as a failure.
    TMyPanel* panel_ = nullptr;

private slots:
    // Runs once, before the first row. Grabs depend on the window being exposed, so the wait
    // belongs here.
    void initTestCase() {
        panel_ = new TMyPanel(&window_);
        ShowLikeTheWindowsPanel(*panel_, window_);
        QVERIFY(QTest::qWaitForWindowExposed(&window_));
    }

    void eachFixture_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QSize>("size");
        // Rows with Nothing leave the size empty, and eachFixture does not read it for them. A
        // cut-off JPEG or GIF still counts as shown at full size, while a cut-off PNG gives
        // nothing.
        const QList<std::tuple<const char*, Outcome, QSize>> rows{
            {"pngsuite_basn6a08.png", Outcome::Shown, {32, 32}},
            {"png_interlaced_adam7.png", Outcome::Shown, {64, 48}},
            {"png_16bit_rgb.png", Outcome::Shown, {64, 48}},
            {"png_1x1.png", Outcome::Shown, {1, 1}},
            {"png_1x20000.png", Outcome::Shown, {1, 20000}},
            {"jpeg_20000x1.jpg", Outcome::Shown, {20000, 1}},
            {"png_70000x4_solid.png", Outcome::ShownAlone, {70000, 4}},
            {"jpeg_grayscale.jpg", Outcome::Shown, {64, 48}},
            {"jpeg_cmyk_adobe.jpg", Outcome::Shown, {64, 48}},
            {"jpeg_progressive.jpg", Outcome::Shown, {64, 48}},
            {"jpeg_exif_orientation6.jpg", Outcome::Shown, {32, 64}},
            {"gif_animated_3frames_red_green_blue.gif", Outcome::Shown, {32, 32}},
            {"bmp_1bit.bmp", Outcome::Shown, {64, 48}},
            {"bmp_24bit_topdown_negative_height.bmp", Outcome::Shown, {64, 48}},
            {"bmp_32bit_alpha_v5.bmp", Outcome::Shown, {64, 48}},
            {"zero_bytes.png", Outcome::Nothing, {}},
            {"text_renamed.png", Outcome::Nothing, {}},
            {"pngsuite_xs1n0g01.png", Outcome::Nothing, {}},
            {"pngsuite_xcsn0g01.png", Outcome::Nothing, {}},
            {"truncated_png_idat10pct.png", Outcome::Nothing, {}},
            {"truncated_jpeg_scan10pct.jpg", Outcome::Shown, {256, 256}},
            {"truncated_gif_lzw10pct.gif", Outcome::Shown, {256, 256}},
            {"bomb_png_ihdr_65535x65535_rgba.png", Outcome::Nothing, {}},
            {"bomb_gif_65535x65535.gif", Outcome::Nothing, {}},
            {"bomb_jpeg_sof_65500x65500.jpg", Outcome::Nothing, {}},
            {"bomb_bmp_header_50000x50000_24bit.bmp", Outcome::Nothing, {}},
            {"bomb_jpeg_sof_16000x16000.jpg", Outcome::Nothing, {}}, // over the 512 MB cap
            {"limit_edge_png_gray8_5793x5793.png", Outcome::Shown, {5793, 5793}},
            {"jpeg_progressive_scan_flood_2048px_400.jpg", Outcome::Shown, {2048, 2048}},
            {"bmpsuite_pal8badindex.bmp", Outcome::Shown, {127, 64}},
            {"png_rgb16_trns.png", Outcome::Shown, {16, 8}},
            {"png_gray16_trns.png", Outcome::Shown, {16, 8}},
            {"gif_frame_smaller_than_canvas_local_table.gif", Outcome::Shown, {16, 16}},
            {"gif_interlaced_transparent_index.gif", Outcome::Shown, {8, 6}},
        };
        for (const auto& [name, outcome, size] : rows) {
            QTest::newRow(name) << QString(name) << outcome << size;
        }
        // No fixture is left out of the table.
        const QStringList onDisk =
            QDir(TEST_DATA_DIR "/fixtures")
                .entryList({"*.png", "*.jpg", "*.gif", "*.bmp"}, QDir::Files);
        // Compares counts, not names: a new fixture with one of these suffixes fails here until it
        // gets a row.
        QCOMPARE(onDisk.size(), rows.size());
    }
    void eachFixture() {
        QFETCH(QString, name);
        QFETCH(Outcome, outcome);
        QFETCH(QSize, size);
        const QImage picture = FlattenOntoWhite(LoadPicture(Fixture(name)));
        // Passes a temporary QImage, so picture itself stays available for the comparisons below.
        const QImage copy = ReencodeAsJpeg(QImage(picture), 75);
        QCOMPARE(picture.size(), outcome == Outcome::Nothing ? QSize(0, 0) : size);
        // A picture can load and still have no copy: JPEG stores its sides in 16 bits, so 70000
        // pixels exceed the limit of 65535 and the copy stays empty.
        QCOMPARE(copy.size(), outcome == Outcome::Shown ? size : QSize(0, 0));

        // The same quality as in the direct call above; otherwise the pixels of the two copies
        // could not match.
        panel_->SetJPEGQuality(75);
        panel_->SetImageFilePath(Fixture(name));
        const QImage shot = GrabPanel(*panel_);
        // Clips to the panel, since a picture such as 1x20000 reaches far below it and only the
        // visible part can be compared.
        const QRect shown = QRect(QPoint(0, 0), picture.size()) & shot.rect();
        if (outcome == Outcome::Nothing) {
            QImage white(shot.size(), QImage::Format_RGB32);
            white.fill(Qt::white);
            // The whole panel is compared, which also proves that the previous row's picture is
            // gone.
            QCOMPARE(shot, white);
            return;
        }
        // The pixels as stored (the colour space a PNG describes is for the measures only).
        QImage stored = picture.copy(shown);
        stored.setColorSpace(QColorSpace());
        QCOMPARE(shot.copy(shown), stored);
        // The copy begins 10 pixels right of the picture: for a width of 32 it covers columns 42
        // to 73. For a width of 20000 it would start at 20010, so the clipped area is empty and
        // the comparison is left out.
        const QRect copyArea = QRect(QPoint(picture.width() + 10, 0), picture.size()) & shot.rect();
        if (outcome == Outcome::Shown && !copyArea.isEmpty()) {
            // Shifts the area back into the copy's own coordinates, so panel column 42 meets
            // column 0 of the copy.
            QCOMPARE(shot.copy(copyArea), copy.copy(copyArea.translated(-picture.width() - 10, 0)));
        }
    }
};

QTEST_MAIN(TestFixtures)
#include "tst_fixtures.moc"
