/*
 * Drives the panel's zoomed view with synthetic wheel, key and mouse events and compares what it
 * paints with pictures made outside the panel. initTestCase prepares the reference pair once, the
 * picture and its JPEG copy at quality 20, and init gives each test a fresh panel set to the same
 * file and quality. The left viewport must show the picture and the right one the copy, the
 * picture itself or the amplified difference, both from one origin. CompareViewport checks
 * magnified views pixel by pixel; the large view at 100 % is compared as whole crops.
 */
#include "Fidelity.h"
#include "JpegReencoding.h"
#include "PictureFiles.h"
#include "TestPictures.h"
#include "Unit1.h"
#include "WidgetTestPlatform.h"

#include <QWheelEvent>
#include <QtTest>

namespace {
// This gives 222: the left viewport covers columns 0 to 221, the gap 222 to 231, and the right
// viewport starts at 454 - 222 = 232.
constexpr int kViewport = (454 - 10) / 2; // each viewport of a 454 x 301 panel
constexpr int kRightViewport = 454 - kViewport;

// What a viewport at `zoom` must show of `image` from picture point `origin`: each pixel a
// zoom x zoom square.
void CompareViewport(const QImage& shot, int viewportLeft, const QImage& image, QPoint origin,
                     int zoom) {
    for (int y = 0; y < 301; ++y) {
        for (int x = 0; x < kViewport; ++x) {
            // Integer division makes the squares: at zoom 4, screen columns 0 to 3 fall on the
            // origin's column and 4 to 7 on the next one. A point beyond the picture's edge must
            // be white.
            const QPoint source = origin + QPoint(x / zoom, y / zoom);
            const QRgb expected =
                image.rect().contains(source) ? image.pixel(source) : qRgb(255, 255, 255);
            if (shot.pixel(viewportLeft + x, y) != expected) {
                // QFAIL returns from this helper only, so the first wrong pixel marks the test as
                // failed while the calling test goes on with its next line.
                QFAIL(qPrintable(
                    QStringLiteral("viewport at %1: pixel %2,%3").arg(viewportLeft).arg(x).arg(y)));
            }
        }
    }
}
} // namespace

class TestInspection : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Shared by the tests that use panel_. Each panel is a child of this window and is deleted in
    // cleanup, while the window lives on.
    QWidget window_;
    TMyPanel* panel_ = nullptr;
    QString path_;
    QImage picture_;
    // The whole picture coded at quality 20. init must set the same quality on the panel, or the
    // right viewport cannot match.
    QImage copy_;

    // One notch is an angle delta of 120. The pixel delta stays null, as with a plain mouse wheel,
    // and sendEvent returns only after the panel has handled the event.
    void Wheel(QPointF at, int notches, Qt::KeyboardModifiers modifiers) {
        QWheelEvent wheel(at, panel_->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(panel_, &wheel);
    }

private slots:
    void initTestCase() {
        // Sides that are not multiples of the 16-pixel block grid.
        path_ = dir_.filePath("photo.png");
        // 757 is 47 * 16 + 5 and 509 is 31 * 16 + 13, so the last blocks in both directions are
        // cut. PNG is lossless, so the crop's pixels survive the save.
        QVERIFY(LoadPicture(KodakPhoto(23)).copy(0, 0, 757, 509).save(path_));
        picture_ = LoadPicture(path_);
        copy_ = ReencodeAsJpeg(QImage(picture_), 20);
    }
    void init() {
        // A new panel for each test keeps zoom, origin, gain and grid from carrying over into the
        // next one.
        panel_ = new TMyPanel(&window_);
        ShowLikeTheWindowsPanel(*panel_, window_);
        QVERIFY(QTest::qWaitForWindowExposed(&window_));
        window_.activateWindow(); // the view's keys are the window's shortcuts
        QVERIFY(QTest::qWaitForWindowActive(&window_));
        panel_->SetJPEGQuality(20);
        panel_->SetImageFilePath(path_);
        GrabPanel(*panel_);
    }
    void cleanup() { delete panel_; }

    void zoomShowsCrispSquaresOnBothSides_data() {
        QTest::addColumn<int>("notches");
        QTest::addColumn<int>("zoom");
        // The rows pin where a number of notches ends up: 1 gives 2, 3 give 4 and 9 give 16, so a
        // notch is not simply a doubling.
        QTest::newRow("200%") << 1 << 2;
        QTest::newRow("400%") << 3 << 4;
        QTest::newRow("1600%") << 9 << 16;
    }
    void zoomShowsCrispSquaresOnBothSides() {
        QFETCH(int, notches);
        QFETCH(int, zoom);
        Wheel(QPointF(0, 0), notches, Qt::ControlModifier); // at the corner: origin stays 0,0
        QVERIFY(panel_->Inspecting());
        QCOMPARE(panel_->Zoom(), double(zoom));
        const QImage shot = GrabPanel(*panel_);
        CompareViewport(shot, 0, picture_, QPoint(0, 0), zoom);
        CompareViewport(shot, kRightViewport, copy_, QPoint(0, 0), zoom);
    }

    void zoomKeepsThePointUnderTheCursor() {
        Wheel(QPointF(100, 100), 3, Qt::ControlModifier); // 100 -> 400 %
        // At 100 % the cursor is over picture point 100. At 400 % it is 100 / 4 = 25 picture
        // pixels from the left edge, so the origin must be 100 - 25 = 75, and the same vertically.
        QCOMPARE(panel_->ViewOrigin(), QPointF(75, 75));
        Wheel(QPointF(100, 100), -3, Qt::ControlModifier);
        QCOMPARE(panel_->Zoom(), 1.0);
        QCOMPARE(panel_->ViewOrigin(), QPointF(0, 0));
        Wheel(QPointF(100, 100), -1, Qt::ControlModifier); // below 100 %: halves, to the fit
        QCOMPARE(panel_->Zoom(), 0.5);
        Wheel(QPointF(100, 100), -5, Qt::ControlModifier);
        // The width sets the fit, as 222 / 757 is about 0.29 and 301 / 509 about 0.59. Five more
        // notches must stop there and go no smaller.
        QCOMPARE(panel_->Zoom(), double(kViewport) / 757);
    }

    void ctrl0GivesBackTheSeedView() {
        const QImage seed = GrabPanel(*panel_);
        Wheel(QPointF(50, 50), 2, Qt::ControlModifier);
        QTest::keyClick(panel_, Qt::Key_Right, Qt::ControlModifier);
        // Proves that the view did change, so the final comparison cannot pass just because the
        // keys and the wheel had no effect.
        QVERIFY(GrabPanel(*panel_) != seed);
        window_.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window_));
        QTest::keyClick(&window_, Qt::Key_0, Qt::ControlModifier);
        QVERIFY(!panel_->Inspecting());
        QCOMPARE(GrabPanel(*panel_), seed);
    }

    void spaceFlipsToTheOriginal() {
        Wheel(QPointF(0, 0), 3, Qt::ControlModifier);
        // A press without its release holds the key down; the right viewport must show the picture
        // until the release below brings the copy back.
        QTest::keyPress(panel_, Qt::Key_Space);
        CompareViewport(GrabPanel(*panel_), kRightViewport, picture_, QPoint(0, 0), 4);
        QTest::keyRelease(panel_, Qt::Key_Space);
        CompareViewport(GrabPanel(*panel_), kRightViewport, copy_, QPoint(0, 0), 4);
    }

    void differenceIsAmplified_data() {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("gain");
        QTest::newRow("default x4") << QList<int>{Qt::Key_D} << 4;
        // Three presses must end at 16, where doubling each time from 4 would give 32. The next
        // row ends at 1 in the same way.
        QTest::newRow("x16") << QList<int>{Qt::Key_D, Qt::Key_BracketRight, Qt::Key_BracketRight,
                                           Qt::Key_BracketRight}
                             << 16;
        QTest::newRow("x1") << QList<int>{Qt::Key_D, Qt::Key_BracketLeft, Qt::Key_BracketLeft,
                                          Qt::Key_BracketLeft}
                            << 1;
    }
    void differenceIsAmplified() {
        QFETCH(QList<int>, keys);
        QFETCH(int, gain);
        Wheel(QPointF(0, 0), 1, Qt::ControlModifier);
        for (int key : keys) {
            QTest::keyClick(panel_, static_cast<Qt::Key>(key));
        }
        QCOMPARE(panel_->DifferenceGain(), gain);
        const QImage expected = AmplifiedDifference(picture_, copy_, gain);
        CompareViewport(GrabPanel(*panel_), kRightViewport, expected, QPoint(0, 0), 2);

        // A picture compared with itself must give pure black at each gain, so the amplification
        // may not add an offset.
        QImage black(picture_.size(), QImage::Format_RGB32);
        black.fill(Qt::black);
        QCOMPARE(AmplifiedDifference(picture_, picture_, gain), black);
    }

    void farCornerMatchesTheWholePictureCopy() {
        Wheel(QPointF(0, 0), 3, Qt::ControlModifier);
        QTest::keyClick(panel_, Qt::Key_End, Qt::ControlModifier);
        const QPoint origin = panel_->ViewOrigin().toPoint();
        // The integer divisions give 757 - 55 = 702 and 509 - 75 = 434. The viewport has room for
        // 55.5 by 75.25 picture pixels, so CompareViewport expects its last two columns and its
        // last row to be white.
        QCOMPARE(origin, QPoint(757 - kViewport / 4, 509 - 301 / 4));
        const QImage shot = GrabPanel(*panel_);
        CompareViewport(shot, 0, picture_, origin, 4);
        CompareViewport(shot, kRightViewport, copy_, origin, 4);
    }

    // A large view is coded as strips on all cores; the pixels are still the whole picture's.
    void largeViewMatchesTheWholePictureCopy() {
        QImage large(1500, 1200, QImage::Format_RGB32);
        const QImage photo = LoadPicture(KodakPhoto(4)).convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < large.height(); ++y) {
            for (int x = 0; x < large.width(); ++x) {
                // The photo is repeated to fill 1500 x 1200, so that the picture is larger than an
                // 1100 x 1100 viewport even after the pan.
                large.setPixel(x, y, photo.pixel(x % photo.width(), y % photo.height()));
            }
        }
        const QString path = dir_.filePath("large.png");
        QVERIFY(large.save(path));
        const QImage copy = ReencodeAsJpeg(QImage(large), 20);
        QWidget window;
        auto* panel = new TMyPanel(&window);
        ShowLikeTheWindowsPanel(*panel, window);
        window.resize(2210, 1100);
        // (2210 - 10) / 2 makes each viewport 1100 wide, and the right one starts at 2210 - 1100 =
        // 1110.
        panel->setGeometry(0, 0, 2210, 1100);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        panel->SetJPEGQuality(20);
        panel->SetImageFilePath(path);
        GrabPanel(*panel);
        // Neither 37 nor 21 is a multiple of 8, so the view starts inside a block and must still
        // match a crop of the copy coded as a whole.
        panel->PanBy(QPointF(-37, -21)); // into the inspection view at 100 %
        const QImage shot = GrabPanel(*panel);
        const QPoint origin = panel->ViewOrigin().toPoint();
        QCOMPARE(origin, QPoint(37, 21));
        QCOMPARE(shot.copy(2210 - 1100, 0, 1100, 1100),
                 copy.copy(QRect(origin, QSize(1100, 1100))));
        QCOMPARE(shot.copy(0, 0, 1100, 1100), large.copy(QRect(origin, QSize(1100, 1100))));

        // So is its difference, made on the workers as well.
        window.activateWindow(); // the view's keys are the window's shortcuts
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(panel, Qt::Key_D);
        QVERIFY(panel->ShowsDifference());
        const QRect view(origin, QSize(1100, 1100));
        const QImage difference = AmplifiedDifference(large.copy(view), copy.copy(view), 4);
        const auto right = [&] {
            return panel->grab()
                .toImage()
                .convertToFormat(QImage::Format_RGB32)
                .copy(2210 - 1100, 0, 1100, 1100);
        };
        // The workers may not be done at the first grab, so this grabs again until the difference
        // appears or the time runs out.
        QTRY_COMPARE(right(), difference);
    }

    // A drag made of many small motion events carries the picture with the pointer, and so
    // does a touchpad's stream of small pixel deltas.
    void smallMotionEventsFollowThePointer_data() {
        QTest::addColumn<int>("notches");
        QTest::addColumn<int>("zoom");
        QTest::addColumn<int>("events");
        QTest::addColumn<QPoint>("step");
        // Each row moves 96 screen pixels in all, 6 picture pixels at zoom 16 and 24 at zoom 4.
        // One step is only a quarter or half of a picture pixel, so rounding the origin at each
        // event would spoil the sum.
        QTest::newRow("1600 %, 24 x 4 px") << 9 << 16 << 24 << QPoint(-4, 0);
        QTest::newRow("400 %, 48 x 2 px one way") << 3 << 4 << 48 << QPoint(-2, 0);
        QTest::newRow("400 %, 48 x 2 px the other") << 3 << 4 << 48 << QPoint(0, -2);
    }
    void smallMotionEventsFollowThePointer() {
        QFETCH(int, notches);
        QFETCH(int, zoom);
        QFETCH(int, events);
        QFETCH(QPoint, step);
        Wheel(QPointF(0, 0), notches, Qt::ControlModifier);
        QCOMPARE(panel_->Zoom(), double(zoom));
        QTest::mousePress(panel_, Qt::LeftButton, {}, QPoint(150, 150));
        QPoint at(150, 150);
        for (int i = 0; i < events; ++i) {
            at += step;
            QMouseEvent move(QEvent::MouseMove, at, panel_->mapToGlobal(at), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(panel_, &move);
        }
        QTest::mouseRelease(panel_, Qt::LeftButton, {}, at);
        // The origin moves against the pointer: 24 steps of -4 at zoom 16 give 96 / 16 = 6.
        const QPointF expected = -QPointF(step * events) / zoom;
        QCOMPARE(panel_->ViewOrigin(), expected);

        // Back again with a touchpad's pixel deltas.
        for (int i = 0; i < events; ++i) {
            // The pixel delta undoes one drag step. The angle delta is much smaller than a notch,
            // 10 for a step of 4 and 5 for a step of 2, and without Ctrl the event must pan, not
            // zoom.
            QWheelEvent wheel(QPointF(150, 150), panel_->mapToGlobal(QPointF(150, 150)), -step,
                              -step * 120 / 48, Qt::NoButton, Qt::NoModifier, Qt::ScrollUpdate,
                              false);
            QCoreApplication::sendEvent(panel_, &wheel);
        }
        QCOMPARE(panel_->ViewOrigin(), QPointF(0, 0));
        CompareViewport(GrabPanel(*panel_), kRightViewport, copy_, QPoint(0, 0), zoom);
    }

    void gridMarksTheBlocks() {
        Wheel(QPointF(0, 0), 3, Qt::ControlModifier);
        const QImage plain = GrabPanel(*panel_);
        QTest::keyClick(panel_, Qt::Key_G);
        const QImage grid = GrabPanel(*panel_);
        // Lines at every 8 picture pixels (32 screen pixels), on both sides; none between.
        for (int left : {0, kRightViewport}) {
            // 100 is not a multiple of 32, so this probe meets only the vertical line at 32 and
            // the next one only the horizontal line at 64.
            QVERIFY(grid.pixel(left + 32, 100) != plain.pixel(left + 32, 100));
            QVERIFY(grid.pixel(left + 100, 64) != plain.pixel(left + 100, 64));
            QCOMPARE(grid.pixel(left + 50, 50), plain.pixel(left + 50, 50));
        }
    }
};

QTEST_MAIN(TestInspection)
#include "tst_inspection.moc"
