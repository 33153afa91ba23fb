/*
 * Checks the arithmetic of a view that shows the same part of a picture in two viewports side by
 * side, without any widget. The tests set up a view through ViewAt, zoom, pan or drag it, and
 * compare the origin, zoom and coordinates it reports. Origins are in picture pixels while pans,
 * drags and pointer positions are in panel pixels, so a movement is divided by the zoom before it
 * shifts the origin. That origin is kept within the picture and, from 100 % up, on whole pixels.
 */
#include "InspectionView.h"

#include <QtTest>

namespace {
// A 454 x 301 panel (two viewports of 222 x 301, 10 px apart) over a 757 x 509 picture.
const QSize kPanel(454, 301);
constexpr int kGap = 10;
const QSize kPicture(757, 509);

// The geometry goes first, since the limits on the origin come from the panel and picture sizes.
InspectionView ViewAt(double zoom, QPointF origin) {
    InspectionView view;
    view.SetGeometry(kPanel, kGap, kPicture);
    view.SetView(zoom, origin);
    return view;
}
} // namespace

class TestInspectionView : public QObject {
    Q_OBJECT

private slots:
    void zoomLevels_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("direction");
        QTest::addColumn<double>("fit");
        QTest::addColumn<double>("next");
        QTest::newRow("100 -> 200") << 1.0 << 1 << 0.25 << 2.0;
        QTest::newRow("400 -> 600") << 4.0 << 1 << 0.25 << 6.0;
        QTest::newRow("1200 -> 1600") << 12.0 << 1 << 0.25 << 16.0;
        QTest::newRow("1600 stays") << 16.0 << 1 << 0.25 << 16.0;
        // 5.0 is not a level itself, so a step goes to the neighbouring level, 6 above or 4 below,
        // and not by a fixed amount.
        QTest::newRow("between levels, up") << 5.0 << 1 << 0.25 << 6.0;
        QTest::newRow("between levels, down") << 5.0 << -1 << 0.25 << 4.0;
        QTest::newRow("600 -> 400") << 6.0 << -1 << 0.25 << 4.0;
        QTest::newRow("200 -> 100") << 2.0 << -1 << 0.25 << 1.0;
        QTest::newRow("100 -> 50") << 1.0 << -1 << 0.25 << 0.5;
        // Half of 0.5 is 0.25, below the fit of 0.3, so the step ends at 0.3.
        QTest::newRow("halving stops at the fit") << 0.5 << -1 << 0.3 << 0.3;
        // Here the fit is above 100 %, and the lower limit is then 1.0 and not the fit.
        QTest::newRow("fit above 100 % keeps 100") << 1.0 << -1 << 2.0 << 1.0;
        QTest::newRow("below 100 up doubles") << 0.3 << 1 << 0.3 << 0.6;
        // Doubling 0.6 would give 1.2 and jump over 100 %, so the step ends at 1.0.
        QTest::newRow("doubling stops at 100") << 0.6 << 1 << 0.3 << 1.0;
    }
    void zoomLevels() {
        QFETCH(double, zoom);
        QFETCH(int, direction);
        QFETCH(double, fit);
        QFETCH(double, next);
        QCOMPARE(InspectionView::NextZoom(zoom, direction, fit), next);
    }

    void originStaysInsideThePicture_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPointF>("asked");
        QTest::addColumn<QPointF>("shown");
        // At 400 % a viewport sees 55.5 x 75.25 picture pixels; the last one fully in view.
        QTest::newRow("left and top edges") << 4.0 << QPointF(-30, -1) << QPointF(0, 0);
        // The limit is 702, 434. With 55.5 px in view, an origin of 701 would end at 756.5 and cut
        // the last column in half, so the visible size is rounded down before it is subtracted.
        QTest::newRow("right and bottom edges")
            << 4.0 << QPointF(5000, 5000) << QPointF(757 - 55, 509 - 75);
        QTest::newRow("inside, whole pixels from 100 %")
            << 4.0 << QPointF(10.4, 20.6) << QPointF(10, 21);
        // At 50 % the viewport sees 444 picture px of 757 across, so 10.25 is within the limit and
        // keeps its fraction.
        QTest::newRow("below 100 % exact") << 0.5 << QPointF(10.25, 0) << QPointF(10.25, 0);
        // At 25 % the viewport sees 888 x 1204 picture px, more than the picture has, so the
        // origin stays at 0, 0.
        QTest::newRow("whole picture in view: no room to move")
            << 0.25 << QPointF(10, 10) << QPointF(0, 0);
    }
    void originStaysInsideThePicture() {
        QFETCH(double, zoom);
        QFETCH(QPointF, asked);
        QFETCH(QPointF, shown);
        QCOMPARE(ViewAt(zoom, asked).Origin(), shown);
    }

    void panelAndPictureCoordinates_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPointF>("origin");
        QTest::addColumn<QPointF>("panelPoint");
        QTest::addColumn<QPointF>("picturePoint");
        QTest::newRow("left viewport, 100 %")
            << 1.0 << QPointF(0, 0) << QPointF(10, 20) << QPointF(10, 20);
        // The right viewport starts at 222 + 10 = 232, which is taken off before the conversion.
        QTest::newRow("right viewport shows the same point")
            << 1.0 << QPointF(0, 0) << QPointF(232 + 10, 20) << QPointF(10, 20);
        // 40 / 4 and 8 / 4 panel px are added to the origin: 100 + 10 and 50 + 2.
        QTest::newRow("400 % from 100,50")
            << 4.0 << QPointF(100, 50) << QPointF(40, 8) << QPointF(110, 52);
        QTest::newRow("50 %") << 0.5 << QPointF(0, 0) << QPointF(100, 100) << QPointF(200, 200);
    }
    void panelAndPictureCoordinates() {
        QFETCH(double, zoom);
        QFETCH(QPointF, origin);
        QFETCH(QPointF, panelPoint);
        QFETCH(QPointF, picturePoint);
        const InspectionView view = ViewAt(zoom, origin);
        QCOMPARE(view.RightViewport(), QRect(232, 0, 222, 301));
        QCOMPARE(view.PictureAt(panelPoint), picturePoint);
    }

    void zoomKeepsThePointUnderThePointer() {
        InspectionView view = ViewAt(1, QPointF(0, 0));
        // Three levels up from 1 are 2, 3 and 4. The origin becomes 100 - 100 / 4 = 75, a whole
        // number, so the point is kept exactly.
        view.ZoomBy(3, QPointF(100, 100));
        QCOMPARE(view.Zoom(), 4.0);
        QCOMPARE(view.PictureAt(QPointF(100, 100)), QPointF(100, 100));
        view.ZoomBy(-1, QPointF(232 + 100, 100)); // from the right viewport
        QCOMPARE(view.Zoom(), 3.0);
        // Within the half pixel that whole-pixel origins allow.
        const QPointF moved = view.PictureAt(QPointF(232 + 100, 100)) - QPointF(100, 100);
        QVERIFY(std::abs(moved.x()) <= 0.5 && std::abs(moved.y()) <= 0.5);
        // 222 / 3 is 74 columns, and 301 / 3 = 100.33 rows count as 101 because a partly visible
        // row is included.
        QCOMPARE(view.VisiblePixels(), QRect(67, 67, 74, 101));
    }

    // However a movement is split into events, the picture ends where one move would put it.
    void smallMovesAddUp_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("events");
        QTest::addColumn<QPointF>("step");
        QTest::newRow("100 %, 96 moves of 1 px") << 1.0 << 96 << QPointF(-1, 0.5);
        QTest::newRow("400 %, 48 moves of 2 px") << 4.0 << 48 << QPointF(-2, 2);
        QTest::newRow("1600 %, 24 moves of 4 px") << 16.0 << 24 << QPointF(-4, -4);
        // One event is worth 1/16 of a picture pixel. If the origin were rounded after each event
        // and the rest dropped, the view would never move; together the events shift it by 6.
        QTest::newRow("1600 %, 96 moves of 1 px") << 16.0 << 96 << QPointF(1, -1);
        // In total -21, 9 panel px, or -5.25, 2.25 picture px, so the origin goes from 300, 200 to
        // 305.25, 197.75 and is shown as 305, 198.
        QTest::newRow("400 %, fractional moves") << 4.0 << 30 << QPointF(-0.7, 0.3);
    }
    void smallMovesAddUp() {
        QFETCH(double, zoom);
        QFETCH(int, events);
        QFETCH(QPointF, step);
        const QPointF start(300, 200);
        InspectionView oneMove = ViewAt(zoom, start);
        oneMove.PanBy(step * events);
        InspectionView panned = ViewAt(zoom, start);
        InspectionView dragged = ViewAt(zoom, start);
        const QPointF press(50, 60);
        dragged.BeginDrag(press);
        // PanBy takes the distance since the last event, DragTo the pointer's position. Counting
        // from 1 puts the last position at the full distance from the press.
        for (int i = 1; i <= events; ++i) {
            panned.PanBy(step);
            dragged.DragTo(press + step * i);
        }
        QCOMPARE(panned.Origin(), oneMove.Origin());
        QCOMPARE(dragged.Origin(), oneMove.Origin());
        // Guards against a pass in which none of the views moved at all.
        QVERIFY(oneMove.Origin() != ViewAt(zoom, start).Origin());
        // The picture moves with the pointer, so the origin moves the opposite way, hence the
        // minus.
        QCOMPARE(oneMove.Origin(), QPointF(qRound(start.x() - step.x() * events / zoom),
                                           qRound(start.y() - step.y() * events / zoom)));
    }

    // A drag past an edge and back: the picture follows the pointer from the press point.
    void dragFollowsThePointerFromThePress() {
        InspectionView view = ViewAt(4, QPointF(10, 10));
        view.BeginDrag(QPointF(100, 100));
        view.DragTo(QPointF(300, 100)); // 50 picture px to the right: clamped at 0
        QCOMPARE(view.Origin(), QPointF(0, 10));
        // Measured from the press the distance is 0 again, which restores 10. Measured from the
        // clamped origin, the way back would end at 50.
        view.DragTo(QPointF(100, 100)); // back where it went down
        QCOMPARE(view.Origin(), QPointF(10, 10));
    }

    void newGeometryKeepsTheViewInside() {
        // 700, 430 is within the limits of the first picture, so it is the new size alone that
        // moves the origin. The expected 45, 5 also shows that the zoom is still 400 %.
        InspectionView view = ViewAt(4, QPointF(700, 430));
        view.SetGeometry(kPanel, kGap, QSize(100, 80));
        QCOMPARE(view.Origin(), QPointF(100 - 55, 80 - 75));
        view.Leave();
        QVERIFY(!view.Active());
        QCOMPARE(view.Zoom(), 1.0);
        QCOMPARE(view.Origin(), QPointF(0, 0));
    }
};

QTEST_APPLESS_MAIN(TestInspectionView)
#include "tst_inspection_view.moc"
