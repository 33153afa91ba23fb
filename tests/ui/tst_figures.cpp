/*
 * Drives the main form as a user would and checks what Label2 and its tooltip say about the
 * picture at the chosen JPEG quality. Opening a picture or moving the slider starts work whose
 * results arrive later: first the figures, then the score, then Butteraugli in the tooltip. The
 * tests therefore wait for signals or text with long timeouts, and compare the wording with
 * figures they compute themselves. Other tests cover the layout, files that cannot be read or
 * encoded, and opening by drop or by path.
 */
#include "BatchWindow.h"
#include "Butteraugli.h"
#include "DisplayMenu.h"
#include "JpegReencoding.h"
#include "PictureFiles.h"
#include "QualityFigures.h"
#include "ReadProblemCases.h"
#include "TestPictures.h"
#include "Unit1.h"
#include "WidgetTestPlatform.h"
#include "WorkerPools.h"

#include <QMimeData>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

// The temporary folder belongs to the test object, so the files made in it outlast the forms that
// open them and are removed at the end.
class TestFigures : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    // Found by object name, so the result is null if the panel is not named MyPanel.
    static TMyPanel* PanelOf(TForm1& form) { return form.findChild<TMyPanel*>("MyPanel"); }

    // Plays both halves of a drop. The events only point to the mime data, which therefore has to
    // live until the second one has been handled.
    static void Drop(TForm1& form, const QString& path) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(&form, &enter);
        // A window is sent the drop only after it has accepted the drag. A failure here marks the
        // test as failed but returns only from this helper, and the caller goes on.
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(200, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&form, &drop);
    }

private slots:
    void controlRowKeepsItsPlaces() {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.Label2->geometry(), QRect(365, 8, 91, 13));
        form.resize(800, 500);
        // The window system may apply the new size later, so the geometry is read only once the
        // width has arrived.
        QTRY_COMPARE(form.width(), 800);
        // 365 + 427 = 792, which leaves 8 px to the right edge of 800.
        QCOMPARE(form.Label2->geometry(), QRect(365, 8, 427, 13)); // stretches with the window
        QCOMPARE(form.Button1->geometry(), QRect(8, 3, 80, 25));
        QCOMPARE(form.TrackBar1->geometry(), QRect(93, 5, 229, 26));
        QCOMPARE(form.Label1->pos(), QPoint(327, 8));
        // 5 + 790 = 795 and 35 + 460 = 495, so a margin of 5 px stays at the right and at the
        // bottom.
        QCOMPARE(PanelOf(form)->geometry(), QRect(5, 35, 790, 460));
    }

    void newestQualityWins() {
        TForm1 form;
        form.resize(1200, 400);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The spy is connected before the picture is opened so that the first signal cannot be
        // missed.
        QSignalSpy shown(&form, &TForm1::FiguresShown);
        form.OpenPictureFile(KodakPhoto(13));
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 20000);
        // Drops the signals for the starting quality, so that the order checked below begins with
        // the slider's moves.
        shown.clear();
        for (int quality = 10; quality <= 60; ++quality) {
            form.TrackBar1->setValue(quality);
            // Lets the form react to each of the 51 values, so that older requests can already be
            // under way when newer ones arrive.
            QCoreApplication::processEvents();
        }
        // The first argument of the signal is the quality it belongs to.
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty() && shown.last().at(0).toUInt() == 60u, 20000);
        QTest::qWait(200); // nothing older may follow
        QCOMPARE(shown.last().at(0).toUInt(), 60u);
        // Each quality's figures come once without the score and once with it.
        for (qsizetype i = 1; i < shown.size(); ++i) {
            // Qualities may be skipped or repeated but may not go back: 42, 42, 60, 60 passes and
            // 60, 42 does not.
            QVERIFY(shown.at(i).at(0).toUInt() >= shown.at(i - 1).at(0).toUInt());
        }

        // JPEG has no transparency, so the reference figures are taken from the picture flattened
        // onto white.
        const QImage picture = FlattenOntoWhite(LoadPicture(KodakPhoto(13)));
        const auto figures = ComputeQualityFigures(picture, 60, GeneralPool(), {}, {}, {}, true);
        QVERIFY(figures && figures->score);
        // The last signal seen may have come without the score, so the text itself is waited for.
        QTRY_VERIFY_WITH_TIMEOUT(form.Label2->text().contains(QStringLiteral("スコア")), 20000);
        const QString text = form.Label2->text();
        QVERIFY2(text.endsWith(QStringLiteral(" · スコア %1").arg(*figures->score, 0, 'f', 1)),
                 qPrintable(text));
        // KB are thousands of bytes, so 41234 bytes would read 41.2 KB.
        QVERIFY2(
            text.startsWith(QStringLiteral("JPEG %1 KB · ").arg(figures->bytes / 1e3, 0, 'f', 1)),
            qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("%1 dB").arg(figures->psnr, 0, 'f', 1)));
        // The tooltip gives the exact byte count, with the digit grouping of the Japanese locale.
        QVERIFY(
            form.Label2->toolTip().contains(QLocale(QLocale::Japanese).toString(figures->bytes)));
        QVERIFY(form.Label2->toolTip().contains(QStringLiteral("SSIM（輝度、8×8")));
        // Then Butteraugli in the tooltip, as the command line measures that quality's file.
        JpegRoundTrip library;
        const auto distance = ComputeButteraugli(
            picture, library.RoundTrip(picture, 60, picture.rect(), {}), GeneralPool());
        QVERIFY(distance);
        const QString butteraugli = QStringLiteral("最大 %1 · 3-ノルム %2")
                                        .arg(distance->maxDistance, 0, 'f', 3)
                                        .arg(distance->norm3, 0, 'f', 3);
        QTRY_VERIFY_WITH_TIMEOUT(form.Label2->toolTip().contains(butteraugli), 20000);
        // Butteraugli goes to the tooltip alone; the label still has to end with the score.
        QVERIFY(form.Label2->text().endsWith(
            QStringLiteral(" · スコア %1").arg(*figures->score, 0, 'f', 1)));
    }

    // V steps through the displays: on one narrower than the picture, the figures are those of
    // the picture and its copy scaled to it, and the label says so; the panel's pixels stay.
    void judgedOnADisplay() {
        const QString path = dir_.filePath("wide.png");
        // 1800 px is wider than the 1170 and 1440 displays but narrower than the 3840 one, so the
        // steps below meet both cases.
        const QImage picture = LoadPicture(KodakPhoto(23)).scaled(1800, 1200);
        QVERIFY(picture.save(path));
        TForm1 form;
        QVERIFY(ShowActive(form, {1200, 400})); // the window's keys go to the active window
        form.OpenPictureFile(path);
        form.TrackBar1->setValue(50);
        QTRY_VERIFY_WITH_TIMEOUT(form.Label2->text().contains(QStringLiteral("スコア")), 20000);
        QVERIFY(!form.Label2->text().contains(QStringLiteral("表示幅")));
        // Taken before the display changes, to be compared once the new figures are in.
        const QImage shown = PanelOf(form)->grab().toImage();
        QTest::keyClick(&form, Qt::Key_V);
        QCOMPARE(form.Display()->Display(), DisplaySize{1170});
        const auto seen = ComputeQualityFigures(picture, 50, GeneralPool(), {}, {}, {}, true, {},
                                                nullptr, false, nullptr, DisplaySize{1170});
        QVERIFY(seen && seen->score);
        const QString expected =
            QStringLiteral(" · スコア %1（表示幅 1170 px）").arg(*seen->score, 0, 'f', 1);
        QTRY_VERIFY_WITH_TIMEOUT(form.Label2->text().endsWith(expected), 20000);
        // 1170 / 1800 is 0.65, and 1200 x 0.65 is 780.
        QVERIFY(form.Label2->toolTip().contains(QStringLiteral("1170 × 780")));
        QCOMPARE(PanelOf(form)->grab().toImage(), shown);
        // With the first press that makes four, which brings the cycle back to where it started.
        for (int step = 0; step < 3; ++step) { // 1440, 3840 (wider than the picture), 1:1
            QTest::keyClick(&form, Qt::Key_V);
        }
        QCOMPARE(form.Display()->Display(), DisplaySize{});
        // Both conditions are in one wait because the label changes in stages: the score has to be
        // there and the display width gone at the same moment.
        QTRY_VERIFY_WITH_TIMEOUT(form.Label2->text().contains(QStringLiteral("スコア")) &&
                                     !form.Label2->text().contains(QStringLiteral("表示幅")),
                                 20000);
    }

    // A JPEG says in the tooltip what quality it was made at.
    void jpegSourceSaysItsQuality() {
        const QString path = dir_.filePath("made-at-90.jpg");
        // The 90 given to the JPEG writer is the number the tooltip has to report.
        QVERIFY(LoadPicture(KodakPhoto(13)).copy(0, 0, 120, 80).save(path, "JPEG", 90));
        TForm1 form;
        QSignalSpy shown(&form, &TForm1::FiguresShown);
        form.OpenPictureFile(path);
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 20000);
        QVERIFY2(form.Label2->toolTip().contains(QStringLiteral("品質 90 で作られています")),
                 qPrintable(form.Label2->toolTip()));
    }

    // Why the panel shows nothing, or that what it shows is damaged: the short reason in
    // Label2, the whole one with the file's name in its tooltip.
    void saysWhatWentWrong_data() { AddReadProblemRows(dir_); }
    // The rows come from AddReadProblemRows: shown tells whether the panel still gets pixels,
    // japanese is the text expected in the label.
    void saysWhatWentWrong() {
        QFETCH(QString, path);
        QFETCH(bool, shown);
        QFETCH(QString, japanese);
        TForm1 form;
        form.resize(900, 300);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.OpenPictureFile(path);
        QTRY_VERIFY2_WITH_TIMEOUT(form.Label2->text().contains(japanese),
                                  qPrintable(form.Label2->text()), 20000);
        // The file's name is required only in the rows where nothing is shown.
        QVERIFY2(form.Label2->toolTip().contains(QFileInfo(path).fileName()) || shown,
                 qPrintable(form.Label2->toolTip()));
        QCOMPARE(!PanelOf(form)->ShownPicture().pixels.isNull(), shown);
        if (shown) { // the figures still come, after the note
            QTRY_VERIFY_WITH_TIMEOUT(form.Label2->text().contains(QStringLiteral(" KB")), 20000);
            QVERIFY(form.Label2->text().startsWith(japanese));
        }
    }

    void tooWideForJpeg() {
        TForm1 form;
        form.resize(900, 300);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The picture itself can be read, but 70000 px is over the 65535 that JPEG allows for a
        // side, so the message takes the place of the figures.
        form.OpenPictureFile(Fixture("png_70000x4_solid.png"));
        QTRY_COMPARE_WITH_TIMEOUT(form.Label2->text(), QStringLiteral("JPEG に変換できません"),
                                  20000);
    }

    void dropAndArgumentOpenAPicture_data() {
        QTest::addColumn<bool>("byDrop");
        QTest::newRow("dropped file") << true;
        QTest::newRow("program argument") << false;
    }
    void dropAndArgumentOpenAPicture() {
        QFETCH(bool, byDrop);
        QDir(dir_.path()).mkpath("sub");
        const QString path = dir_.filePath("sub/photo.png");
        QVERIFY(LoadPicture(KodakPhoto(1)).copy(0, 0, 100, 80).save(path));
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto open = [&](const QString& file) {
            if (byDrop) {
                Drop(form, file);
            } else {
                form.OpenPictureFile(file);
            }
        };
        // A missing file must leave both the panel's path and the dialog's folder empty. In the
        // drop case the drag is still expected to be accepted.
        open(dir_.filePath("sub/missing.png"));
        QCOMPARE(PanelOf(form)->ImageFilePath(), QString());
        QCOMPARE(form.OpenPictureDialog1->InitialDir, QString());

        if (byDrop) {
            open(path);
        } else {
            // A relative argument is taken from the working folder.
            const QString here = QDir::currentPath();
            // The working folder belongs to the whole process. It is put back before the next
            // check, since a failing check returns at once and would leave it changed for later
            // tests.
            QDir::setCurrent(dir_.path());
            open("sub/photo.png");
            QDir::setCurrent(here);
        }
        // For the relative argument too, the panel has to hold the absolute path.
        QCOMPARE(PanelOf(form)->ImageFilePath(), path);
        QCOMPARE(form.OpenPictureDialog1->InitialDir, dir_.filePath("sub"));
        const QImage shot = GrabPanel(*PanelOf(form));
        // The picture is expected at the panel's top left corner at its own size, with its pixels
        // unchanged.
        QCOMPARE(shot.copy(0, 0, 100, 80), LoadPicture(path));
        if (byDrop) {
            // A folder dropped goes to the batch window; the picture shown and its label stay.
            QTRY_VERIFY_WITH_TIMEOUT(!form.Label2->text().isEmpty(), 20000);
            const QString label = form.Label2->text();
            Drop(form, dir_.filePath("sub"));
            QVERIFY(form.Batch() && form.Batch()->isVisible());
            // The folder holds only photo.png, as missing.png was never created, hence one row.
            QCOMPARE(form.Batch()->Rows->rowCount(), 1);
            QCOMPARE(PanelOf(form)->ImageFilePath(), path);
            QCOMPARE(form.Label2->text(), label);
        }
    }
};

// Widgets need a full application object, which this main creates.
QTEST_MAIN(TestFigures)
#include "tst_figures.moc"
