/*
 * Drives the main form with real key presses and menu actions, then checks files on disk, label
 * texts and grabbed pixels against results computed separately. Expected values come from the
 * cjpeg and jpegtran programs, which must be on the path, and from the library functions called
 * directly. Tests that save replace the saver's AskPath, Confirm or Tell callbacks with lambdas,
 * so no dialog waits for a person, and then wait for its Saved or Failed signal. Pictures are
 * cropped into one temporary folder shared by the whole class, so file names are kept apart
 * between tests.
 */
#include "EncoderMenu.h"
#include "JpegReencoding.h"
#include "JpegSaver.h"
#include "PictureFiles.h"
#include "QualityFigures.h"
#include "SmallestFileView.h"
#include "TestPictures.h"
#include "Unit1.h"
#include "WidgetTestPlatform.h"
#include "WorkerPools.h"

#include <QMessageBox>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Looks the panel up by its object name, so renaming that object makes this return null, which the
// callers do not check for.
TMyPanel* PanelOf(TForm1& form) {
    return form.findChild<TMyPanel*>("MyPanel");
}
// A file that can't be opened reads as empty, the same as a file of no bytes.
QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// Keeping the result: Save writes the bytes whose size Label2 shows, replaces nothing
// without asking, and the encoder settings change what is drawn and measured.
class TestSaving : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    // The format is named and not taken from the suffix, so a JPEG needs both a .jpg name and
    // "JPEG". A failed save gives an empty path.
    QString SaveCrop(const QString& name, const QRect& rect, const char* format = "PNG") {
        const QString path = dir_.filePath(name);
        return LoadPicture(KodakPhoto(13)).copy(rect).save(path, format) ? path : QString();
    }
    static bool Open(TForm1& form, const QString& path) {
        if (!ShowActive(form, QSize(900, 400))) {
            return false;
        }
        // The spy exists before the file is opened, so figures shown during the call itself are
        // recorded too. wait() counts only signals that arrive while it runs; the second test in
        // the return accepts an earlier one, though after the full 20 seconds.
        QSignalSpy figures(&form, &TForm1::FiguresShown);
        form.OpenPictureFile(path);
        return figures.wait(20000) || !figures.isEmpty();
    }

private slots:
    void ctrlSWritesWhatLabel2Measures() {
        const QString picture = SaveCrop("photo.png", QRect(10, 10, 300, 200));
        TForm1 form;
        QVERIFY(Open(form, picture));
        form.TrackBar1->setValue(63);
        // Waits for the figures of quality 63, so that the label and the save below speak of the
        // same quality. The spy starts after the slider has moved and so relies on the figures
        // arriving later, through the event loop.
        QSignalSpy figures(&form, &TForm1::FiguresShown);
        QVERIFY(figures.wait(20000));
        QString proposed;
        const QString target = dir_.filePath("kept.jpg");
        // Stands in for the file dialog: it records the name the saver proposes and answers with
        // the target.
        form.Saver()->AskPath = [&](const QString& name) {
            proposed = name;
            return target;
        };
        QSignalSpy saved(form.Saver(), &JpegSaver::Saved);
        QTest::keyClick(form.TrackBar1, Qt::Key_S, Qt::ControlModifier);
        QVERIFY(saved.wait(20000));
        QCOMPARE(proposed, dir_.filePath("photo-q63.jpg"));

        // The bytes of the library's own encoder at the defaults, and the size Label2 shows.
        QProcess cjpeg;
        // PNG and PPM are both lossless, so cjpeg codes the same pixels the form has loaded and
        // its output can be compared byte for byte.
        const QString ppm = dir_.filePath("photo.ppm");
        QVERIFY(LoadPicture(picture).convertToFormat(QImage::Format_RGB888).save(ppm));
        cjpeg.start("cjpeg", {"-baseline", "-quality", "63", ppm});
        QVERIFY(cjpeg.waitForFinished(60000));
        QCOMPARE(Read(target), cjpeg.readAllStandardOutput());
        const auto measured =
            ComputeQualityFigures(PanelOf(form)->ShownPicture().pixels, 63, GeneralPool());
        QCOMPARE(QFileInfo(target).size(), measured->bytes);
        // KB is 1000 bytes here, to one decimal: 12345 bytes would read "12.3 KB".
        const QString size = QStringLiteral("%1 KB").arg(measured->bytes / 1e3, 0, 'f', 1);
        QVERIFY(form.Label2->toolTip().contains(target));
        // Label2 confirms the save for a few seconds, then shows the figures again.
        QVERIFY2(form.Label2->text().startsWith(QStringLiteral("保存")) &&
                     form.Label2->text().contains(size),
                 qPrintable(form.Label2->text()));
        // The timeout is the note's own duration plus two seconds of slack for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(!form.Label2->text().startsWith(QStringLiteral("保存")),
                                 TForm1::kSavedNoteMilliseconds + 2000);
        QVERIFY(form.Label2->text().contains(size));

        // The next save starts in the folder of this one.
        QTemporaryDir elsewhere;
        const QString away = QDir(elsewhere.path()).filePath("away.jpg");
        // Answers by the folder proposed: a name in the first folder is sent to away.jpg, and a
        // name anywhere else gets an empty path, which cancels. The first save below therefore
        // goes through and the second stops once its name is recorded.
        form.Saver()->AskPath = [&](const QString& name) {
            proposed = name;
            return proposed.startsWith(dir_.path()) ? away : QString();
        };
        QTest::keyClick(form.TrackBar1, Qt::Key_S, Qt::ControlModifier);
        QVERIFY(saved.wait(20000));
        QTest::keyClick(form.TrackBar1, Qt::Key_S, Qt::ControlModifier);
        // The folder comes from the last save but the name still comes from the picture:
        // photo-q63.jpg, not away. No wait is needed, as the path is asked for while the key press
        // is handled.
        QCOMPARE(proposed, QDir(elsewhere.path()).filePath("photo-q63.jpg"));
    }

    // "JPEG のまま最適化" for a JPEG source: jpegtran's bytes; not offered for other files.
    // 最小ファイル (S): the figures, the copy drawn and the file Ctrl+S writes are all of the
    // smallest file found for the slider's quality, which scores at least libjpeg's there.
    void smallestFileIsWhatIsShownAndSaved() {
        const QString picture = SaveCrop("smallest.png", QRect(100, 50, 240, 160));
        TForm1 form;
        QVERIFY(Open(form, picture));
        form.TrackBar1->setValue(70);
        form.TrackBar1->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), form.TrackBar1);
        // S alone switches the smallest file on or off; with Ctrl, further down, it saves.
        QTest::keyClick(form.TrackBar1, Qt::Key_S);
        QVERIFY(form.Encoder()->SmallestFile());
        QTRY_VERIFY_WITH_TIMEOUT(form.Smallest()->Result().has_value(), 60000);
        // Copied out of the view, so the comparisons below keep this result even after the mode is
        // switched off.
        const SmallestFileView::Found found = *form.Smallest()->Result();
        QCOMPARE(found.quality, 70);
        const QString bytes = SizeText(found.smallest.file.size());
        QTRY_VERIFY2(form.Label2->text().contains(QStringLiteral("最小")) &&
                         form.Label2->text().contains(bytes),
                     qPrintable(form.Label2->text()));
        // Which encoder settings win depends on the search, so either wording is accepted.
        QVERIFY(form.Label2->toolTip().contains(QStringLiteral("トレリス")) ||
                form.Label2->toolTip().contains(QStringLiteral("表 ")));
        // The copy on screen is the file's decode.
        TMyPanel* panel = PanelOf(form);
        QVERIFY(panel->ShowsFileCopy());
        const QImage drawn = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The copy is drawn 10 pixels past the picture's width: for this 240 pixel crop it starts
        // at x = 250.
        const QImage shownCopy = drawn.copy(QRect(QPoint(240 + 10, 0), QSize(240, 160)));
        QCOMPARE(MaxChannelDifference(shownCopy, found.copy), 0);

        const QString target = dir_.filePath("smallest.jpg");
        form.Saver()->AskPath = [&](const QString&) { return target; };
        QSignalSpy saved(form.Saver(), &JpegSaver::Saved);
        QTest::keyClick(form.TrackBar1, Qt::Key_S, Qt::ControlModifier);
        QVERIFY(saved.wait(20000));
        QCOMPARE(Read(target), found.smallest.file);
        ReadProblem problem;
        const QImage decoded = LoadPicture(target, nullptr, &problem);
        QCOMPARE(problem.kind, ReadProblem::Kind::None);
        QCOMPARE(MaxChannelDifference(decoded.convertToFormat(QImage::Format_RGB32), found.copy),
                 0);
        // The last argument is true because the score is read below; the other calls here use only
        // the byte count and leave it out.
        const auto standard = ComputeQualityFigures(panel->ShownPicture().pixels, 70, GeneralPool(),
                                                    {}, {}, {}, true);
        // Both comparisons allow equality, so a search that finds nothing better than libjpeg's
        // own file still passes.
        QVERIFY(*found.figures.score >= *standard->score);
        QVERIFY(found.smallest.file.size() <= standard->bytes);

        // Off again: libjpeg's own file and copy.
        QTest::keyClick(form.TrackBar1, Qt::Key_S);
        QTRY_VERIFY(!form.Label2->text().contains(QStringLiteral("最小")));
        QVERIFY(!panel->ShowsFileCopy());
    }

    // One form opens a PNG and then a JPEG, so the action has to follow the picture shown and not
    // keep its first state.
    void losslessForJpegSources() {
        TForm1 form;
        QVERIFY(Open(form, SaveCrop("png.png", QRect(0, 0, 90, 60))));
        QVERIFY(!form.Encoder()->Lossless->isEnabled());
        const QString source = dir_.filePath("source.jpg");
        QVERIFY(LoadPicture(KodakPhoto(1)).copy(0, 0, 160, 96).save(source, "JPEG", 75));
        QVERIFY(Open(form, source));
        QTRY_VERIFY(form.Encoder()->Lossless->isEnabled());
        QString proposed;
        const QString target = dir_.filePath("smaller.jpg");
        form.Saver()->AskPath = [&](const QString& name) {
            proposed = name;
            return target;
        };
        QSignalSpy saved(form.Saver(), &JpegSaver::Saved);
        form.Encoder()->Lossless->trigger();
        QVERIFY(saved.wait(20000));
        // The name carries no quality, since lossless optimising does not code the pixels again.
        QCOMPARE(proposed, dir_.filePath("source-lossless.jpg"));
        QProcess jpegtran;
        // Drops the extra markers and rebuilds the Huffman tables; the coefficients stay as they
        // are.
        jpegtran.start("jpegtran", {"-copy", "none", "-optimize", source});
        QVERIFY(jpegtran.waitForFinished(60000));
        QCOMPARE(Read(target), jpegtran.readAllStandardOutput());
    }

    // A deleted file's picture stays, said so, and can still be saved.
    void deletedFileStaysSavable() {
        const QString picture = SaveCrop("deleted.png", QRect(10, 10, 120, 90));
        TForm1 form;
        QVERIFY(Open(form, picture));
        form.resize(1000, form.height());
        QVERIFY(QFile::remove(picture));
        // The deletion is noticed some time after the file is gone, so the label is polled.
        QTRY_VERIFY(form.Label2->text().startsWith(QStringLiteral("ファイルが削除されました")));
        QVERIFY(!PanelOf(form)->ShownPicture().pixels.isNull());
        const QString target = dir_.filePath("rescued.jpg");
        form.Saver()->AskPath = [&](const QString&) { return target; };
        QSignalSpy saved(form.Saver(), &JpegSaver::Saved);
        QTest::keyClick(form.TrackBar1, Qt::Key_S, Qt::ControlModifier);
        QVERIFY(saved.wait(20000));
        // The source no longer exists, so these pixels can only come from the picture the form
        // still holds.
        QCOMPARE(LoadPicture(target).size(), QSize(120, 90));
    }

    // Replacing a file takes a yes; a no goes back to the dialog at the name chosen, where the
    // person may cancel or choose another.
    void replacesOnlyWhenConfirmed_data() {
        QTest::addColumn<bool>("theShownPicture");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("thenAnotherName"); // after a no: false cancels
        QTest::newRow("shown picture, no, cancel") << true << false << false;
        QTest::newRow("shown picture, yes") << true << true << false;
        QTest::newRow("another file, no, cancel") << false << false << false;
        QTest::newRow("another file, no, a new name") << false << false << true;
        QTest::newRow("another file, yes") << false << true << false;
    }
    void replacesOnlyWhenConfirmed() {
        QFETCH(bool, theShownPicture);
        QFETCH(bool, yes);
        QFETCH(bool, thenAnotherName);
        // Written afresh for each row, so a row that replaced it leaves nothing behind for the
        // next.
        const QString picture = SaveCrop("shown.jpg", QRect(0, 0, 120, 80), "JPEG");
        const QString other = dir_.filePath("other.jpg");
        const QString fresh = dir_.filePath("fresh.jpg");
        // QFile::copy never overwrites, so a copy left by a row that stopped early counts as
        // present.
        QVERIFY(QFile::copy(picture, other) || QFile::exists(other));
        // If this file were left over, choosing it would itself replace a file, and the answer no
        // would apply to it as well.
        QFile::remove(fresh);
        const QString target = theShownPicture ? picture : other;
        const QByteArray before = Read(target);
        TForm1 form;
        QVERIFY(Open(form, picture));
        // A quality this low makes bytes that differ from the source's, which the comparison of
        // before and after depends on.
        form.TrackBar1->setValue(5);
        QString asked;
        QStringList proposed;
        form.Saver()->AskPath = [&](const QString& name) {
            proposed << name;
            // The first call gives the target, a later one the new name or a cancel. For "another
            // file, no, a new name" that is other.jpg, refused, then fresh.jpg, saved.
            return proposed.size() == 1 ? target : thenAnotherName ? fresh : QString();
        };
        form.Saver()->Confirm = [&](const QString& question) {
            asked = question;
            return yes;
        };
        QSignalSpy saved(form.Saver(), &JpegSaver::Saved);
        form.Encoder()->Save->trigger();
        QVERIFY(!asked.isEmpty());
        QCOMPARE(asked.contains(QStringLiteral("表示中")), theShownPicture);
        QCOMPARE(proposed.size(), yes ? 1 : 2);
        if (!yes) {
            QCOMPARE(proposed.last(), target); // back in the dialog at the name chosen
        }
        if (yes || thenAnotherName) {
            QVERIFY(saved.wait(20000));
            QCOMPARE(saved.first().first().toString(), yes ? target : fresh);
        } else {
            // Leaves time for an unwanted save to show itself before its absence is checked.
            QTest::qWait(100);
            QVERIFY(saved.isEmpty());
        }
        QCOMPARE(Read(target) != before, yes);
        QFile::remove(other);
    }

    // Enter and Esc at the question keep the file.
    void theQuestionDefaultsToNo() {
        // The box is set up but never run, so its buttons can be inspected without blocking the
        // test.
        QMessageBox box;
        SetUpReplaceQuestion(box, QStringLiteral("?"));
        QCOMPARE(box.defaultButton(), box.button(QMessageBox::No));
        QCOMPARE(box.escapeButton(), box.button(QMessageBox::No));
        QVERIFY(box.button(QMessageBox::Yes));
    }

    void failureIsSaid() {
        const QString picture = SaveCrop("fails.png", QRect(0, 0, 64, 64));
        // A folder already holds the target's name, so the file can't be written there.
        QVERIFY(QDir(dir_.path()).mkpath("a-folder.jpg"));
        TForm1 form;
        QVERIFY(Open(form, picture));
        QString told;
        form.Saver()->AskPath = [&](const QString&) { return dir_.filePath("a-folder.jpg"); };
        form.Saver()->Tell = [&](const QString& message) { told = message; };
        QSignalSpy failed(form.Saver(), &JpegSaver::Failed);
        form.Encoder()->Save->trigger();
        QVERIFY(failed.wait(20000));
        QVERIFY(told.contains(QStringLiteral("フォルダー")));
        QVERIFY(QFileInfo(dir_.filePath("a-folder.jpg")).isDir());
    }

    // The settings keys change the drawn copy and Label2 names them.
    void settingsChangeTheCopy_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("subsampling");
        QTest::addColumn<QString>("named");
        QTest::newRow("3: 4:4:4") << int(Qt::Key_3) << int(JpegSettings::Subsampling::S444)
                                  << "4:4:4";
        QTest::newRow("2: 4:2:2") << int(Qt::Key_2) << int(JpegSettings::Subsampling::S422)
                                  << "4:2:2";
        QTest::newRow("4: grey") << int(Qt::Key_4) << int(JpegSettings::Subsampling::Grey)
                                 << QStringLiteral("グレー");
        // Optimising leaves the subsampling at its default 4:2:0; the label and the byte count are
        // what show it.
        QTest::newRow("O: optimised")
            << int(Qt::Key_O) << int(JpegSettings::Subsampling::S420) << QStringLiteral("最適化");
    }
    void settingsChangeTheCopy() {
        QFETCH(int, key);
        QFETCH(int, subsampling);
        QFETCH(QString, named);
        const QString picture = SaveCrop("settings.png", QRect(100, 100, 200, 150));
        TForm1 form;
        QVERIFY(Open(form, picture));
        form.TrackBar1->setValue(30);
        QSignalSpy figures(&form, &TForm1::FiguresShown);
        // Pressed without waiting for the figures of quality 30, so the figures awaited next are
        // taken to reflect both changes.
        QTest::keyClick(form.TrackBar1, Qt::Key(key));
        QVERIFY(figures.wait(20000));
        const JpegSettings settings = PanelOf(form)->Settings();
        QCOMPARE(int(settings.subsampling), subsampling);
        QVERIFY2(form.Label2->text().startsWith(named), qPrintable(form.Label2->text()));
        const QImage shown = PanelOf(form)->ShownPicture().pixels;
        // The crop is 200 pixels wide and the copy starts 10 beyond it, hence x = 210.
        QCOMPARE(GrabPanel(*PanelOf(form)).copy(210, 0, 200, 150),
                 ExactJpegCopy(shown, 30, shown.rect(), GeneralPool(), settings));
        const auto measured = ComputeQualityFigures(shown, 30, GeneralPool(), settings);
        QVERIFY(form.Label2->text().contains(
            QStringLiteral("%1 KB").arg(measured->bytes / 1e3, 0, 'f', 1)));
    }
};

// Widgets need a full QApplication, which the guiless main does not create.
QTEST_MAIN(TestSaving)
#include "tst_saving.moc"
