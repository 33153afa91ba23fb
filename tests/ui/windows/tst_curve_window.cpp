#include "CurveWindow.h"
#include "FiguresText.h"
#include "PictureFiles.h"
#include "TestPictures.h"
#include "Unit1.h"
#include "WidgetTestPlatform.h"
#include "WindowFit.h"
#include "WorkerPools.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QtTest>

// The curve window: every quality's size and SSIM filling in, picking a quality on it, and
// the targets moving the slider.
class TestCurveView : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    QString SaveCrop(const QString& name, const QRect& rect, int photo = 13) {
        const QString path = dir_.filePath(name);
        return LoadPicture(KodakPhoto(photo)).copy(rect).save(path) ? path : QString();
    }
    static bool Open(TForm1& form, const QString& path) {
        return ShowActive(form, form.size()) && OpenAndRead(form, path);
    }

private slots:
    void curveFillsInAndSetsTheSlider() {
        TForm1 form;
        QVERIFY(Open(form, SaveCrop("curve.png", QRect(0, 0, 160, 120))));
        QTest::keyClick(form.TrackBar1, Qt::Key_C);
        CurveWindow* curve = form.Curve();
        QVERIFY(curve->isVisible());
        // Room for the plot, and the keys at once: Escape would close it.
        QVERIFY2(curve->width() >= 560 && curve->height() >= 400,
                 qPrintable(QStringLiteral("%1x%2").arg(curve->width()).arg(curve->height())));
        QTRY_COMPARE(QApplication::activeWindow(), curve);
        QTRY_VERIFY_WITH_TIMEOUT(curve->Complete(), 30000);
        const QImage picture = form.findChild<TMyPanel*>("MyPanel")->ShownPicture().pixels;
        for (int quality : {0, 50, 100}) {
            const auto expected = ComputeQualityFigures(picture, quality, GeneralPool());
            QCOMPARE(curve->Plot->Points().at(quality).bytes, expected->bytes);
        }

        // The pointer over the plot: the nearest point's figures, as the curve has them.
        const int over =
            curve->Plot->PlotArea().left() + curve->Plot->PlotArea().width() * 63 / 100;
        QMouseEvent move(QEvent::MouseMove, QPointF(over, 50),
                         curve->Plot->mapToGlobal(QPointF(over, 50)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(curve->Plot, &move);
        QVERIFY(curve->Plot->Hovered().has_value());
        const QualityFigures hovered = *curve->Plot->Hovered();
        QCOMPARE(hovered, curve->Plot->Points().at(curve->Plot->QualityAt(over)));
        QCOMPARE(curve->Plot->HoverText(hovered), QStringLiteral("q %1 · %2 · スコア %3")
                                                      .arg(hovered.quality)
                                                      .arg(SizeText(hovered.bytes))
                                                      .arg(*hovered.score, 0, 'f', 1));

        // A click on the plot picks the quality under it.
        const int x = curve->Plot->width() / 2;
        QTest::mouseClick(curve->Plot, Qt::LeftButton, {}, QPoint(x, 50));
        QCOMPARE(form.TrackBar1->value(), curve->Plot->QualityAt(x));

        // At most N KB: the highest quality whose file is that small.
        std::vector<QualityFigures> points;
        for (const auto& [quality, point] : curve->Plot->Points()) {
            points.push_back(point);
        }
        const qint64 limit = curve->Plot->Points().at(60).bytes;
        curve->MaxKilobytes->setText(QString::number(limit / 1000.0, 'f', 3));
        const QList<QPushButton*> buttons = curve->findChildren<QPushButton*>();
        QList<QRect> placed;
        for (const QPushButton* button : buttons) {
            placed << button->geometry();
        }
        QTest::keyClick(curve->MaxKilobytes, Qt::Key_Return);
        QCOMPARE(form.TrackBar1->value(), *HighestQualityWithin(points, limit));
        QVERIFY(form.TrackBar1->value() >= 60);
        // Written as people write sizes, in K or M as well.
        const qint64 round = curve->Plot->Points().at(40).bytes / 1000 + 1;
        curve->MaxKilobytes->setText(QStringLiteral("%1K").arg(round));
        QTest::keyClick(curve->MaxKilobytes, Qt::Key_Return);
        QCOMPARE(form.TrackBar1->value(), *HighestQualityWithin(points, round * 1000));
        curve->MaxKilobytes->setText(QStringLiteral("2M"));
        QTest::keyClick(curve->MaxKilobytes, Qt::Key_Return);
        QCOMPARE(form.TrackBar1->value(), *HighestQualityWithin(points, 2000000));
        curve->MaxKilobytes->setText(QStringLiteral("a lot"));
        QTest::keyClick(curve->MaxKilobytes, Qt::Key_Return);
        QVERIFY(curve->Answer->text().contains(QStringLiteral("200K")));
        // The messages have a line of their own: nothing else moves for them.
        QApplication::processEvents();
        for (int i = 0; i < buttons.size(); ++i) {
            QCOMPARE(buttons[i]->geometry(), placed[i]);
        }

        // Score at least s (the measure shown first): the lowest quality that reaches it;
        // none reaches 101, and the answer says what is reachable instead.
        for (const QualityFigures& point : points) {
            QVERIFY(point.score);
        }
        curve->MinMeasure->setText("70");
        QTest::keyClick(curve->MinMeasure, Qt::Key_Return);
        QCOMPARE(form.TrackBar1->value(), *LowestQualityReaching(points, 70, Measure::Score));
        const int before = form.TrackBar1->value();
        curve->MinMeasure->setText("101");
        QTest::keyClick(curve->MinMeasure, Qt::Key_Return);
        QCOMPARE(form.TrackBar1->value(), before);
        QVERIFY(curve->Answer->text().contains(QStringLiteral("ありません")));
        const QualityFigures best = Highest(points, Measure::Score);
        QVERIFY2(curve->Answer->text().contains(QStringLiteral("品質 %1").arg(best.quality)),
                 qPrintable(curve->Answer->text()));
        // SSIM, once chosen: the score's message goes with it; an empty field asks for a number.
        auto* shown = curve->findChild<QComboBox*>();
        const QRect plotPlaced = curve->Plot->geometry();
        shown->setCurrentIndex(shown->findText("SSIM"));
        QVERIFY(curve->Answer->text().isEmpty());
        curve->MinMeasure->clear();
        QTest::keyClick(curve->MinMeasure, Qt::Key_Return);
        QVERIFY2(curve->Answer->text().contains(QStringLiteral("数値を入れてください（例: 0.95）")),
                 qPrintable(curve->Answer->text()));
        curve->MinMeasure->setText("0.9");
        QTest::keyClick(curve->MinMeasure, Qt::Key_Return);
        QCOMPARE(form.TrackBar1->value(), *LowestQualityReaching(points, 0.9, Measure::Ssim));
        // The worst tile's score, its name whole beside the plot as every measure's is.
        shown->setCurrentIndex(shown->findText(MeasureName(Measure::WorstTile)));
        curve->MinMeasure->setText("60");
        QTest::keyClick(curve->MinMeasure, Qt::Key_Return);
        QCOMPARE(form.TrackBar1->value(), *LowestQualityReaching(points, 60, Measure::WorstTile));
        for (int i = 0; i < shown->count(); ++i) {
            shown->setCurrentIndex(i);
            QApplication::processEvents();
            QCOMPARE(curve->Plot->geometry(), plotPlaced); // every measure: the same room
            for (int b = 0; b < buttons.size(); ++b) {
                QCOMPARE(buttons[b]->geometry(), placed[b]);
            }
            const int room = curve->Plot->width() - (curve->Plot->PlotArea().right() + 4);
            QVERIFY2(room >= curve->Plot->fontMetrics().horizontalAdvance(shown->itemText(i)),
                     qPrintable(shown->itemText(i)));
        }
        // Butteraugli, computed once it is shown: each quality's distances as the command line
        // measures them, and its target the lowest quality at most that far.
        shown->setCurrentIndex(shown->findText(MeasureName(Measure::Butteraugli)));
        QTRY_VERIFY_WITH_TIMEOUT(curve->Complete(), 60000);
        const auto distance = ComputeQualityButteraugli(picture, 30, GeneralPool());
        QVERIFY(distance);
        QCOMPARE(*curve->Plot->Points().at(30).butteraugliMax, distance->maxDistance);
        QCOMPARE(*curve->Plot->Points().at(30).butteraugliNorm3, distance->norm3);
        std::vector<QualityFigures> measured;
        for (const auto& [quality, point] : curve->Plot->Points()) {
            measured.push_back(point);
        }
        curve->MinMeasure->setText("2");
        QTest::keyClick(curve->MinMeasure, Qt::Key_Return);
        const auto within = LowestQualityReaching(measured, 2, Measure::Butteraugli);
        QVERIFY(within && *within > 0);
        QCOMPARE(form.TrackBar1->value(), *within);
    }

    // 最小ファイル on: beside the standard sizes, every 5th quality's smallest file scoring as
    // that quality does, never larger than libjpeg's; off again, the line goes.
    void smallestFilesLineBesideTheCurve() {
        TForm1 form;
        QVERIFY(Open(form, SaveCrop("smallest.png", QRect(200, 100, 160, 120))));
        QTest::keyClick(form.TrackBar1, Qt::Key_S);
        QTest::keyClick(form.TrackBar1, Qt::Key_C);
        CurveWindow* curve = form.Curve();
        QTRY_VERIFY_WITH_TIMEOUT(curve->Plot->SmallestPoints().size() == 21, 120000);
        int smaller = 0;
        for (const auto& [quality, bytes] : curve->Plot->SmallestPoints()) {
            QCOMPARE(quality % 5, 0);
            const qint64 standard = curve->Plot->Points().at(quality).bytes;
            QVERIFY2(bytes <= standard, qPrintable(QStringLiteral("q %1").arg(quality)));
            smaller += bytes < standard;
        }
        QVERIFY(smaller > 10);
        QVERIFY(curve->Plot->HoverText(curve->Plot->Points().at(50)).contains("最小ファイル"));
        QVERIFY(!curve->Plot->HoverText(curve->Plot->Points().at(51)).contains("最小ファイル"));
        QTest::keyClick(form.TrackBar1, Qt::Key_S);
        QTRY_VERIFY(curve->Plot->SmallestPoints().empty());
        QTRY_VERIFY_WITH_TIMEOUT(curve->Complete(), 30000);
        QVERIFY(curve->Plot->SmallestPoints().empty());
    }

    // Another picture mid-curve: the curve is of the new one only.
    void newPictureRestartsTheCurve() {
        TForm1 form;
        QVERIFY(Open(form, KodakPhoto(13)));
        QTest::keyClick(form.TrackBar1, Qt::Key_C);
        CurveWindow* curve = form.Curve();
        const QString small = SaveCrop("small.png", QRect(0, 0, 64, 48), 1);
        form.OpenPictureFile(small);
        QTRY_VERIFY_WITH_TIMEOUT(
            form.findChild<TMyPanel*>("MyPanel")->ShownPicture().pixels.width() == 64, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(curve->Complete(), 30000);
        const QImage picture = form.findChild<TMyPanel*>("MyPanel")->ShownPicture().pixels;
        for (const auto& [quality, point] : curve->Plot->Points()) {
            const auto expected = ComputeQualityFigures(picture, quality, GeneralPool());
            QCOMPARE(point.bytes, expected->bytes);
        }
        QTest::keyClick(form.TrackBar1, Qt::Key_C);
        QVERIFY(!curve->isVisible());
        QTest::keyClick(form.TrackBar1, Qt::Key_C);
        QVERIFY(curve->isVisible());
        QTest::keyClick(curve, Qt::Key_Escape);
        QVERIFY(!curve->isVisible());
    }

    // Beside the main window on the screen, never over its title bar (frames 4 px wide with
    // a 20 px title bar; the curve window's client 400x320, its frame 408x344).
    void placedBesideTheMainWindow_data() {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("mainFrame");
        QTest::addColumn<QRect>("placed");
        const QSize curve(408, 344);
        QTest::newRow("right, on a wide screen")
            << QRect(0, 0, 1920, 1080) << QRect(700, 300, 480, 380)
            << QRect(QPoint(1180, 300), curve);
        QTest::newRow("left, when the right is full")
            << QRect(0, 0, 1920, 1080) << QRect(1400, 300, 480, 380)
            << QRect(QPoint(992, 300), curve);
        QTest::newRow("below, on a narrow screen")
            << QRect(0, 0, 1024, 768) << QRect(272, 0, 480, 380) << QRect(QPoint(272, 380), curve);
        QTest::newRow("above, when below is full")
            << QRect(0, 0, 1024, 768) << QRect(272, 400, 480, 368) << QRect(QPoint(272, 56), curve);
        QTest::newRow("small screen: on it, over the least of the window")
            << QRect(0, 0, 1024, 768) << QRect(100, 100, 800, 600)
            << QRect(QPoint(616, 424), curve);
        QTest::newRow("panel at the top: never over the title bar")
            << QRect(0, 30, 800, 600) << QRect(0, 30, 800, 600) << QRect(QPoint(392, 50), curve);
    }
    void placedBesideTheMainWindow() {
        QFETCH(QRect, screen);
        QFETCH(QRect, mainFrame);
        QFETCH(QRect, placed);
        const QRect mainClient = mainFrame.adjusted(4, 20, -4, -4);
        const QRect got = BesideWindowGeometry(mainFrame, mainClient, QSize(400, 320), screen);
        QCOMPARE(got, placed);
        QVERIFY(!got.intersects(QRect(mainFrame.topLeft(), QSize(mainFrame.width(), 20))));
    }
};

QTEST_MAIN(TestCurveView)
#include "tst_curve_window.moc"
