#include "PictureFiles.h"
#include "QualityFigures.h"
#include "TestPictures.h"
#include "Unit1.h"
#include "WidgetTestPlatform.h"

#include <QMimeData>
#include <QSignalSpy>
#include <QtTest>

class TestFigures : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    static TMyPanel* PanelOf(TForm1& form) { return form.findChild<TMyPanel*>("MyPanel"); }

    static void Drop(TForm1& form, const QString& path) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(&form, &enter);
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
        QTRY_COMPARE(form.width(), 800);
        QCOMPARE(form.Label2->geometry(), QRect(365, 8, 427, 13)); // stretches with the window
        QCOMPARE(form.Button1->geometry(), QRect(8, 3, 80, 25));
        QCOMPARE(form.TrackBar1->geometry(), QRect(93, 5, 229, 26));
        QCOMPARE(form.Label1->pos(), QPoint(327, 8));
        QCOMPARE(PanelOf(form)->geometry(), QRect(5, 35, 790, 460));
    }

    void newestQualityWins() {
        TForm1 form;
        form.resize(1200, 400);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QSignalSpy shown(&form, &TForm1::FiguresShown);
        form.OpenPictureFile(KodakPhoto(13));
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 20000);
        shown.clear();
        for (int quality = 10; quality <= 60; ++quality) {
            form.TrackBar1->setValue(quality);
            QCoreApplication::processEvents();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty() && shown.last().at(0).toUInt() == 60u, 20000);
        QTest::qWait(200); // nothing older may follow
        QCOMPARE(shown.last().at(0).toUInt(), 60u);
        for (qsizetype i = 1; i < shown.size(); ++i) {
            QVERIFY(shown.at(i).at(0).toUInt() > shown.at(i - 1).at(0).toUInt());
        }

        const QImage picture = FlattenOntoWhite(LoadPicture(KodakPhoto(13)));
        const auto figures = ComputeQualityFigures(picture, 60);
        QVERIFY(figures);
        const QString text = form.Label2->text();
        QVERIFY2(text.startsWith(QStringLiteral("%1 KB · ").arg(figures->bytes / 1e3, 0, 'f', 1)),
                 qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("%1 dB").arg(figures->psnr, 0, 'f', 1)));
        QVERIFY(
            form.Label2->toolTip().contains(QLocale(QLocale::Japanese).toString(figures->bytes)));
        QVERIFY(form.Label2->toolTip().contains(QStringLiteral("SSIM（輝度、8×8")));
    }

    void explainsAnEmptyPanel_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        QTest::newRow("not a picture")
            << Fixture("text_renamed.png") << QStringLiteral("画像を読み込めません");
        // A JPEG cut before its scan data: nothing decodes, so it is not a white picture.
        QFile photo(Fixture("jpeg_progressive.jpg"));
        QVERIFY(photo.open(QIODevice::ReadOnly));
        const QByteArray bytes = photo.readAll();
        QFile headersOnly(dir_.filePath("headers_only.jpg"));
        QVERIFY(headersOnly.open(QIODevice::WriteOnly));
        headersOnly.write(bytes.left(bytes.indexOf(QByteArray("\xFF\xDA", 2))));
        headersOnly.close();
        QTest::newRow("JPEG with no scan data")
            << headersOnly.fileName() << QStringLiteral("画像を読み込めません");
        QTest::newRow("too wide for JPEG")
            << Fixture("png_70000x4_solid.png") << QStringLiteral("JPEG に変換できません");
    }
    void explainsAnEmptyPanel() {
        QFETCH(QString, path);
        QFETCH(QString, text);
        TForm1 form;
        form.resize(900, 300);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.OpenPictureFile(path);
        QTRY_COMPARE_WITH_TIMEOUT(form.Label2->text(), text, 20000);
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
        open(dir_.filePath("sub/missing.png"));
        QCOMPARE(PanelOf(form)->ImageFilePath(), QString());
        QCOMPARE(form.OpenPictureDialog1->InitialDir, QString());

        if (byDrop) {
            open(path);
        } else {
            // A relative argument is taken from the working folder.
            const QString here = QDir::currentPath();
            QDir::setCurrent(dir_.path());
            open("sub/photo.png");
            QDir::setCurrent(here);
        }
        QCOMPARE(PanelOf(form)->ImageFilePath(), path);
        QCOMPARE(form.OpenPictureDialog1->InitialDir, dir_.filePath("sub"));
        const QImage shot = GrabPanel(*PanelOf(form));
        QCOMPARE(shot.copy(0, 0, 100, 80), LoadPicture(path));
    }
};

QTEST_MAIN(TestFigures)
#include "tst_figures.moc"
