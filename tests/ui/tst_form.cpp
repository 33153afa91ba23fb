/*
 * Checks the main form as a user meets it: its designed geometry and texts, the slider's keys, the
 * open dialog and the folder it starts in. Most dialog tests replace the dialog's Run with a
 * lambda that picks a file or cancels, and one types a path into the real dialog. The slider's
 * value must reach Label1, the panel's JPEGQuality and the drawn copy alike, so several tests
 * compare grabbed pixels with ReencodeAsJpeg at the same quality. Forms are built anew in each
 * test, while the temporary folder is shared.
 */
#include "CurveWindow.h"
#include "JpegReencoding.h"
#include "PictureFiles.h"
#include "TestPictures.h"
#include "Unit1.h"
#include "WidgetTestPlatform.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QLineEdit>
#include <QtTest>

class TestForm : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    static TMyPanel* PanelOf(TForm1& form) { return form.findChild<TMyPanel*>("MyPanel"); }

    // Creates the folder first, because saving an image does not create missing directories.
    // Returns a null string if the save fails.
    QString SaveCrop(const QString& folder, const QString& name, const QRect& rect) {
        QDir(dir_.path()).mkpath(folder);
        const QString path = dir_.filePath(folder + "/" + name);
        return LoadPicture(KodakPhoto(23)).copy(rect).save(path) ? path : QString();
    }

private slots:
    void startsReady() {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.windowTitle(), QStringLiteral("GDI+  JPEG 画像の品質設定"));
        QCOMPARE(form.size(), QSize(464, 341));
        QCOMPARE(form.TrackBar1->minimum(), 0);
        QCOMPARE(form.TrackBar1->maximum(), 100);
        // The slider starts at its maximum, so the key tests below count down from 100.
        QCOMPARE(form.TrackBar1->value(), 100);
        QCOMPARE(form.TrackBar1->tickPosition(), QSlider::NoTicks);
        QCOMPARE(form.TrackBar1->singleStep(), 1);
        QCOMPARE(form.TrackBar1->pageStep(), 2);
        QCOMPARE(form.Label1->text(), QStringLiteral("100"));
        QCOMPARE(form.Label1->pos(), QPoint(327, 8));
        QCOMPARE(form.Button1->text(), QStringLiteral("画像ファイル"));
        QCOMPARE(form.Button1->geometry(), QRect(8, 3, 80, 25));
        QCOMPARE(form.TrackBar1->geometry(), QRect(93, 5, 229, 26));
        TMyPanel* panel = PanelOf(form);
        QVERIFY(panel);
        // The margins fix this size: 464 - 10 = 454 wide and 341 - 40 = 301 high. The last pixel
        // is therefore (453, 300), which is probed for white below.
        QCOMPARE(panel->geometry(), QRect(5, 35, 454, 301));
        QCOMPARE(panel->ImageFilePath(), QString());
        QCOMPARE(panel->JPEGQuality(), 100u);
        const QImage shot = GrabPanel(*panel);
        QCOMPARE(shot.pixel(0, 0), qRgb(255, 255, 255));
        QCOMPARE(shot.pixel(453, 300), qRgb(255, 255, 255));
    }

    void panelKeepsItsMarginsOnResize_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("larger") << QSize(900, 700);
        QTest::newRow("lower") << QSize(464, 200);
    }
    // One face for words and digits on every line: the control row's captions and figures,
    // and the curve window's, drawn in a family with Japanese glyphs where one is installed.
    void oneFaceForWordsAndDigits() {
        TForm1 form;
        // QFontInfo reports the family really used after font matching, while QFont would just
        // repeat the one asked for.
        const QString family = QFontInfo(form.Label2->font()).family();
        // On a machine without a Japanese font the first half holds and the glyph check drops out;
        // the family comparison below still applies.
        QVERIFY(QFontDatabase::families(QFontDatabase::Japanese).isEmpty() ||
                QFontDatabase::writingSystems(family).contains(QFontDatabase::Japanese));
        for (const QWidget* widget :
             {static_cast<QWidget*>(form.Label1), static_cast<QWidget*>(form.Button1),
              static_cast<QWidget*>(form.Curve())}) {
            QCOMPARE(QFontInfo(widget->font()).family(), family);
        }
    }

    void panelKeepsItsMarginsOnResize() {
        QFETCH(QSize, size);
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.resize(size);
        QTRY_COMPARE(form.size(), size);
        // The panel grows with the window and the control row stays put: 900x700 gives a panel of
        // 890x660, and 464x200 gives 454x160.
        QCOMPARE(PanelOf(form)->geometry(), QRect(5, 35, size.width() - 10, size.height() - 40));
        QCOMPARE(form.Button1->geometry(), QRect(8, 3, 80, 25));
        QCOMPARE(form.TrackBar1->geometry(), QRect(93, 5, 229, 26));
        QCOMPARE(form.Label1->pos(), QPoint(327, 8));
    }

    // The control row stays whole: the window is no narrower than its designed width.
    void controlRowIsNeverCutOff() {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Asks for less than the minimum width, so the window must stop at 464.
        form.resize(300, 100);
        QCoreApplication::processEvents();
        QCOMPARE(form.width(), 464);
        // The button ends at column 87 and the slider at 321, so Label2 normally decides: at least
        // 60 pixels of it must fit inside the window.
        const int rowRight = std::max({form.Button1->geometry().right(),
                                       form.TrackBar1->geometry().right(), form.Label2->x() + 60});
        QVERIFY(rowRight < form.width());
    }

    void keysMoveTheSlider_data() {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("position");
        // The slider starts at 100. Arrows move it by the single step of 1 and page keys by 2, so
        // two page downs give 96. Right at 100 must neither wrap nor overshoot.
        QTest::newRow("left") << QList<int>{Qt::Key_Left} << 99;
        QTest::newRow("down") << QList<int>{Qt::Key_Down} << 99;
        QTest::newRow("page down twice") << QList<int>{Qt::Key_PageDown, Qt::Key_PageDown} << 96;
        QTest::newRow("home") << QList<int>{Qt::Key_Home} << 0;
        QTest::newRow("home then right") << QList<int>{Qt::Key_Home, Qt::Key_Right} << 1;
        QTest::newRow("right at the end stays") << QList<int>{Qt::Key_Right} << 100;
    }
    void keysMoveTheSlider() {
        QFETCH(QList<int>, keys);
        QFETCH(int, position);
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QString path = SaveCrop("keys", "photo.png", QRect(0, 0, 150, 100));
        // Sets the path on the panel directly, so that no dialog or button takes part in this
        // test.
        PanelOf(form)->SetImageFilePath(path);
        form.TrackBar1->setFocus();
        for (int key : keys) {
            QTest::keyClick(form.TrackBar1, static_cast<Qt::Key>(key));
        }
        QCOMPARE(form.TrackBar1->value(), position);
        QCOMPARE(form.Label1->text(), QString::number(position));
        QCOMPARE(PanelOf(form)->JPEGQuality(), static_cast<quint32>(position));
        const QImage shot = GrabPanel(*PanelOf(form));
        // The copy starts at 150 + 10 = 160 and ends at 310, inside the 454 wide panel, so it can
        // be compared whole.
        QCOMPARE(shot.copy(160, 0, 150, 100), ReencodeAsJpeg(LoadPicture(path), position));
    }

    void sliderMovedBeforeThePictureStillCounts() {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.TrackBar1->setFocus();
        // Page down takes 100 to 98 and Left takes it to 97, while there is no picture to code
        // yet.
        QTest::keyClick(form.TrackBar1, Qt::Key_PageDown);
        QTest::keyClick(form.TrackBar1, Qt::Key_Left);
        QCOMPARE(form.Label1->text(), QStringLiteral("97"));

        const QString path = SaveCrop("mend", "photo.png", QRect(100, 100, 120, 80));
        form.OpenPictureDialog1->Run = [&](TOpenPictureDialog& dialog) {
            dialog.selectFile(path);
            return true;
        };
        form.Button1Click();
        QCOMPARE(PanelOf(form)->JPEGQuality(), 97u);
        // The copy must be coded at 97, the value chosen before opening, not at the initial 100.
        // It starts at 120 + 10 = 130.
        const QImage shot = GrabPanel(*PanelOf(form));
        QCOMPARE(shot.copy(130, 0, 120, 80), ReencodeAsJpeg(LoadPicture(path), 97));
    }

    void button1Click_data() {
        // A null string is the mark for a cancel, so a row that confirms must give a non-null
        // name.
        QTest::addColumn<QString>("choice"); // what the user types; null: cancels
        QTest::addColumn<bool>("shown");
        QTest::newRow("cancel") << QString() << false;
        QTest::newRow("ok with a picture") << QStringLiteral("b/photo.png") << true;
        QTest::newRow("typed name that does not exist") << QStringLiteral("b/none.png") << false;
    }
    void button1Click() {
        QFETCH(QString, choice);
        QFETCH(bool, shown);
        SaveCrop("b", "photo.png", QRect(0, 0, 64, 48));
        TForm1 form;
        QString startedIn;
        form.OpenPictureDialog1->Run = [&](TOpenPictureDialog& dialog) {
            // The folder is read before the choice is made, since selecting a file may move the
            // dialog to another one.
            startedIn = dialog.directory().absolutePath();
            if (choice.isNull()) {
                return false;
            }
            dialog.selectFile(dir_.filePath(choice));
            return true;
        };
        form.Button1Click();
        // The first click opens in the program's own folder.
        QCOMPARE(startedIn, QDir(QCoreApplication::applicationDirPath()).absolutePath());
        // A confirmed name that does not exist is treated like a cancel: the panel's path stays
        // empty.
        QCOMPARE(PanelOf(form)->ImageFilePath(), shown ? dir_.filePath(choice) : QString());
        // The designed entry first, and chosen; then every format read, and every file.
        const QStringList filters = form.OpenPictureDialog1->nameFilters();
        QCOMPARE(filters.size(), 3);
        QCOMPARE(filters.first(),
                 TOpenPictureDialog::QtNameFilters("画像ファイル|*.png;*.jpg;*.jpeg;*.bmp;*.gif")
                     .first());
        QCOMPARE(form.OpenPictureDialog1->selectedNameFilter(), QStringLiteral("画像ファイル"));
        // The patterns spell both cases of each letter, so that PHOTO.TIF matches as well on a
        // case-sensitive file system.
        QVERIFY(filters[1].contains("[tT][iI][fF]") && filters[1].contains("[wW][eE][bB][pP]") &&
                filters[1].contains("[hH][eE][iI][cC]") && filters[1].contains("[aA][vV][iI][fF]"));
        QVERIFY(filters[2].startsWith(QStringLiteral("すべてのファイル")));

        // The next click opens where the shown picture lies, or again in the program's folder.
        form.Button1Click();
        // Only a picture that was really shown moves the starting folder; after a cancel or a
        // missing file it is still the program's.
        QCOMPARE(startedIn, shown ? dir_.filePath("b") : QCoreApplication::applicationDirPath());
    }

    void secondPictureFromAnotherFolderMovesTheStart() {
        const QString first = SaveCrop("one", "a.png", QRect(0, 0, 32, 32));
        const QString second = SaveCrop("two", "b.png", QRect(0, 0, 32, 32));
        TForm1 form;
        // One pick for each click; the closing null string cancels the third, which is there just
        // to record where the dialog starts.
        QStringList picks{first, second, QString()};
        QStringList startedIn;
        form.OpenPictureDialog1->Run = [&](TOpenPictureDialog& dialog) {
            startedIn << dialog.directory().absolutePath();
            const QString pick = picks.takeFirst();
            dialog.selectFile(pick);
            return !pick.isNull();
        };
        form.Button1Click();
        form.Button1Click();
        form.Button1Click();
        // Each start folder reflects the pick before it: the program's folder, then "one", then
        // "two". The cancelled third click leaves the second picture in place.
        QCOMPARE(startedIn, (QStringList{QCoreApplication::applicationDirPath(),
                                         dir_.filePath("one"), dir_.filePath("two")}));
        QCOMPARE(PanelOf(form)->ImageFilePath(), second);
    }

    void pathTypedIntoTheRealDialog() {
        const QString path = SaveCrop("typed", "photo.png", QRect(0, 0, 80, 60));
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Button1Click does not return while the dialog is open, so the typing is queued
        // beforehand and runs inside the dialog's event loop.
        QTimer::singleShot(0, [&] {
            // Never leave the dialog waiting for a user, whatever fails below.
            auto closeAnyway = qScopeGuard([&] {
                if (form.OpenPictureDialog1->isVisible()) {
                    form.OpenPictureDialog1->reject();
                }
            });
            // The object name that Qt's own file dialog gives its name field. A native dialog has
            // no such child, and the check below would then fail.
            auto* name = form.OpenPictureDialog1->findChild<QLineEdit*>("fileNameEdit");
            QVERIFY(name);
            // A failed check leaves just this lambda, not the test. The guard above then closes
            // the dialog, so that Button1Click can return.
            QTRY_VERIFY(form.OpenPictureDialog1->isVisible());
            name->setText(path); // pasted in one go
            QTest::keyClick(name, Qt::Key_Return);
        });
        form.Button1Click();
        QCOMPARE(PanelOf(form)->ImageFilePath(), path);
        // Opening a file also records its folder as the start for the next time.
        QCOMPARE(form.OpenPictureDialog1->InitialDir, dir_.filePath("typed"));
    }

    void extractFileDir_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::newRow("nested") << "/home/a/b.png"
                                << "/home/a";
        QTest::newRow("root") << "/b.png"
                              << "/";
        QTest::newRow("bare name") << "b.png"
                                   << "";
    }
    void extractFileDir() {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        // The root keeps its slash, as "/b.png" gives "/", while a bare name has no folder and
        // gives an empty string, not ".".
        QCOMPARE(ExtractFileDir(path), folder);
    }
};

QTEST_MAIN(TestForm)
#include "tst_form.moc"
