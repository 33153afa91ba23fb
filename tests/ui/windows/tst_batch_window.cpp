#include "BatchWindow.h"
#include "PerceptualScore.h"
#include "PictureFiles.h"
#include "QualityFigures.h"
#include "QualityRule.h"
#include "TestPictures.h"
#include "WorkerPools.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

// The batch window: a folder coded by one rule, a failing file a row of its own, outputs
// beside the sources or under a chosen folder, cancel leaving nothing half-written.
class TestBatchWindow : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    QString Folder(const QString& name, int photos, QSize size = {200, 150}) {
        const QDir root(dir_.filePath(name));
        root.mkpath("sub");
        const QImage photo = LoadPicture(KodakPhoto(13)).copy(QRect({0, 0}, size));
        for (int i = 0; i < photos; ++i) {
            photo.save(root.filePath(i % 2 ? QStringLiteral("sub/p%1.png").arg(i)
                                           : QStringLiteral("p%1.png").arg(i)));
        }
        return root.path();
    }
    static bool Finished(BatchWindow& window) {
        return QTest::qWaitFor([&] { return !window.Running(); }, 120000);
    }

private slots:
    void codesAFolder() {
        const QString folder = Folder("batch", 2);
        QFile::copy(Fixture("text_renamed.png"), folder + "/sub/broken.png");
        LoadPicture(KodakPhoto(13)).copy(0, 0, 200, 150).save(folder + "/tiny.jpg", "JPEG", 10);
        BatchWindow window(nullptr, [] { return BatchRule{}; });
        window.AddPaths({folder});
        // Listed as they are added, waiting, each with the subfolder it lies in beside it.
        QCOMPARE(window.Rows->rowCount(), 4);
        QStringList listed;
        for (int row = 0; row < window.Rows->rowCount(); ++row) {
            listed << window.Rows->item(row, 0)->text();
            QCOMPARE(window.Rows->item(row, window.Rows->columnCount() - 1)->text(),
                     QStringLiteral("待ち"));
        }
        QVERIFY2(listed.contains(QStringLiteral("p1.png · sub")), qPrintable(listed.join(", ")));
        QVERIFY2(listed.contains(QStringLiteral("p0.png")), qPrintable(listed.join(", ")));
        window.Value->setText("40");
        window.Start();
        QVERIFY(Finished(window));
        QCOMPARE(window.Rows->rowCount(), 4);
        const auto status = [&](const QString& file) {
            for (int row = 0; row < window.Rows->rowCount(); ++row) {
                if (window.Rows->item(row, 0)->text().section(QStringLiteral(" · "), 0, 0) ==
                    file) {
                    return window.Rows->item(row, window.Rows->columnCount() - 1)->text();
                }
            }
            return QString();
        };
        QCOMPARE(status("p0.png"), QStringLiteral("保存しました"));
        QCOMPARE(status("p1.png"), QStringLiteral("保存しました"));
        QVERIFY2(status("broken.png").contains(QStringLiteral("画像ではありません")),
                 qPrintable(status("broken.png")));
        QVERIFY(status("tiny.jpg").contains(QStringLiteral("小さくならない")));
        // A JPEG source says the quality it was made at.
        for (int row = 0; row < window.Rows->rowCount(); ++row) {
            if (window.Rows->item(row, 0)->text() == "tiny.jpg") { // no subfolder
                QCOMPARE(window.Rows->item(row, 1)->text(), QStringLiteral("q10"));
            }
        }
        const QImage picture = LoadPicture(folder + "/sub/p1.png");
        QCOMPARE(QFileInfo(folder + "/sub/p1-q40.jpg").size(),
                 ComputeQualityFigures(picture, 40, GeneralPool())->bytes);
        QVERIFY(!QFile::exists(folder + "/tiny-q40.jpg"));
        QVERIFY2(window.Summary->text().startsWith(QStringLiteral("2 ファイル")),
                 qPrintable(window.Summary->text()));

        // Into a chosen folder, the structure kept.
        const QString out = dir_.filePath("out");
        window.Folder->setText(out);
        window.Start();
        QVERIFY(Finished(window));
        QVERIFY(QFile::exists(out + "/p0-q40.jpg"));
        QVERIFY(QFile::exists(out + "/sub/p1-q40.jpg"));

        // Copying the source where the JPEG would not be smaller.
        window.CopySource->setChecked(true);
        window.Start();
        QVERIFY(Finished(window));
        QFile copied(out + "/tiny-q40.jpg");
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QFile original(folder + "/tiny.jpg");
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), original.readAll());
    }

    // Two pictures of one name but their endings, the quality in the output's name: one file,
    // written once, the other's row says why it wrote nothing.
    void anOutputIsWrittenOnce() {
        const QDir folder(dir_.filePath("claims"));
        QVERIFY(folder.mkpath("."));
        const QImage picture = LoadPicture(KodakPhoto(13)).copy(0, 0, 120, 90);
        QVERIFY(picture.save(folder.filePath("photo.png")));
        QVERIFY(picture.save(folder.filePath("photo.bmp")));
        BatchWindow window(nullptr, [] { return BatchRule{}; });
        window.AddPaths({folder.path()});
        window.Value->setText("40");
        window.SkipLarger->setChecked(false);
        window.Start();
        QVERIFY(Finished(window));
        QStringList statuses;
        for (int row = 0; row < window.Rows->rowCount(); ++row) {
            statuses << window.Rows->item(row, window.Rows->columnCount() - 1)->text();
        }
        statuses.sort();
        QCOMPARE(statuses,
                 (QStringList{QStringLiteral("保存しました"),
                              QStringLiteral("同じ出力名の画像が先にあるので書きません")}));
        QCOMPARE(folder.entryList({"*.jpg"}), QStringList{"photo-q40.jpg"});
    }

    // The list is the user's: rows taken out with Delete stay out, and it can be emptied.
    void rowsCanBeTakenOutAndTheListEmptied() {
        const QString folder = Folder("list", 4);
        BatchWindow window(nullptr, [] { return BatchRule{}; });
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.AddPaths({folder});
        QCOMPARE(window.Rows->rowCount(), 4);
        const QString first = window.Rows->item(0, 0)->toolTip();
        window.Rows->setFocus();
        window.Rows->selectRow(0);
        QTest::keyClick(window.Rows, Qt::Key_Delete);
        QCOMPARE(window.Rows->rowCount(), 3);
        for (int row = 0; row < window.Rows->rowCount(); ++row) {
            QVERIFY(window.Rows->item(row, 0)->toolTip() != first);
        }
        window.AddPaths({folder}); // the folder again: the row taken out stays out
        QCOMPARE(window.Rows->rowCount(), 3);
        window.ClearButton->click();
        QCOMPARE(window.Rows->rowCount(), 0);
        window.Start(); // nothing left to code
        QVERIFY(!window.Running());
    }

    // The names a batch writes by, as a run tells its own outputs from sources.
    void ownOutputsByTheirNames_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("own");
        QTest::newRow("quality in the name") << "{stem}-q{Q}.jpg"
                                             << ""
                                             << "/p/photo-q75.jpg" << true;
        QTest::newRow("a source") << "{stem}-q{Q}.jpg"
                                  << ""
                                  << "/p/photo.jpg" << false;
        QTest::newRow("not a quality") << "{stem}-q{Q}.jpg"
                                       << ""
                                       << "/p/photo-qx.jpg" << false;
        QTest::newRow("a suffix") << "{stem}-web.jpg"
                                  << ""
                                  << "/p/photo-web.JPG" << true;
        QTest::newRow("any JPEG's name marks nothing") << "{stem}.jpg"
                                                       << ""
                                                       << "/p/a.jpg" << false;
        QTest::newRow("inside the output folder") << "{stem}.jpg"
                                                  << "/p/out"
                                                  << "/p/out/s/a.png" << true;
        QTest::newRow("beside it") << "{stem}.jpg"
                                   << "/p/out"
                                   << "/p/outer/a.png" << false;
    }
    void ownOutputsByTheirNames() {
        QFETCH(QString, pattern);
        QFETCH(QString, folder);
        QFETCH(QString, file);
        QFETCH(bool, own);
        QCOMPARE(OwnOutputs(pattern, folder)(file), own);
    }

    // Run twice on one folder: the first run's outputs are not coded again, nor replaced
    // unless the window is told to.
    void aSecondRunLeavesTheFirstsOutputsOut() {
        const QString folder = Folder("again", 2);
        BatchWindow window(nullptr, [] { return BatchRule{}; });
        window.AddPaths({folder});
        window.Value->setText("40");
        window.SkipLarger->setChecked(false);
        window.Start();
        QVERIFY(Finished(window));
        window.Start();
        QVERIFY(Finished(window));
        const auto rowsSaying = [&window](const QString& status) {
            int rows = 0;
            for (int row = 0; row < window.Rows->rowCount(); ++row) {
                rows += window.Rows->item(row, window.Rows->columnCount() - 1)->text() == status;
            }
            return rows;
        };
        QCOMPARE(rowsSaying(QStringLiteral("この変換の名前の出力なので読みません")), 2);
        QVERIFY(!QFile::exists(folder + "/p0-q40-q40.jpg"));
        QCOMPARE(
            rowsSaying(QStringLiteral("同じ名前のファイルがあるので書きません（「同じ名前のファ"
                                      "イルを置き換える」で置き換えます）")),
            2);
        window.Replace->setChecked(true);
        window.Start();
        QVERIFY(Finished(window));
        QCOMPARE(rowsSaying(QStringLiteral("保存しました")), 2);
    }

    // A Butteraugli rule: each file at the quality the command line's target finds.
    void butteraugliRule() {
        const QString folder = Folder("butteraugli", 1);
        BatchWindow window(nullptr, [] { return BatchRule{}; });
        window.AddPaths({folder});
        window.Rule->setCurrentIndex(window.Rule->findText("Butteraugli", Qt::MatchStartsWith));
        QVERIFY(window.Rule->currentIndex() > 0);
        window.Value->setText("0"); // no distance: refused
        window.Start();
        QVERIFY(!window.Running());
        window.Value->setText("3");
        window.Start();
        QVERIFY(Finished(window));
        const QualityChoice expected = ChooseQuality(
            LoadPicture(QDir(folder).filePath("p0.png")), {},
            {QualityRule::Kind::MaxButteraugli, 3, {}, {}}, GeneralPool(), {}, {}, false);
        QCOMPARE(int(expected.outcome), int(QualityChoice::Outcome::Chosen));
        QCOMPARE(window.Rows->item(0, 2)->text(), QString::number(expected.figures.quality));
        QCOMPARE(window.Rows->item(0, window.Rows->columnCount() - 1)->text(),
                 QStringLiteral("保存しました"));
    }

    // The smallest file: each row says the settings its file was given, and the file written
    // reaches the rule's score as decoded.
    void smallestFilesSayTheirSettings() {
        const QString folder = Folder("smallest", 2);
        BatchWindow window(nullptr, [] { return BatchRule{}; });
        window.AddPaths({folder});
        window.Rule->setCurrentIndex(2); // a score
        window.Value->setText("80");
        window.Smallest->setChecked(true);
        window.Start();
        QVERIFY(Finished(window));
        QCOMPARE(window.Rows->rowCount(), 2);
        for (int row = 0; row < 2; ++row) {
            const QString quality = window.Rows->item(row, 2)->text();
            QVERIFY2(quality.contains(QStringLiteral(" · ")), qPrintable(quality));
            const QString made = window.Rows->item(row, 2)->toolTip(); // the tables, and more
            QVERIFY2(made.contains(QStringLiteral("表 ")), qPrintable(made));
        }
        QDirIterator outputs(folder, {"*.jpg"}, QDir::Files, QDirIterator::Subdirectories);
        int checked = 0;
        while (outputs.hasNext()) {
            const QString output = outputs.next();
            QString source = output;
            source.replace(QRegularExpression("-q[0-9]+\\.jpg$"), ".png");
            const auto score = ComputePerceptualScore(
                LoadPicture(source), LoadPicture(output).convertToFormat(QImage::Format_RGB32),
                GeneralPool());
            QVERIFY2(score && score->score >= 80, qPrintable(output));
            ++checked;
        }
        QCOMPARE(checked, 2);
    }

    void cancelStopsAtOnceAndLeavesWholeFiles() {
        // Whole photos, enough that the run outlasts the question on a machine of many cores.
        const QString folder = Folder("cancel", 48, {768, 512});
        BatchWindow window(nullptr, [] { return BatchRule{}; });
        window.AddPaths({folder});
        window.Rule->setCurrentIndex(2); // a score: several qualities measured for each file
        window.Value->setText("80");
        window.show();
        window.Start();
        // A row at work tells how many qualities it has tried.
        const auto working = [&window] {
            for (int row = 0; row < window.Rows->rowCount(); ++row) {
                if (window.Rows->item(row, window.Rows->columnCount() - 1)
                        ->text()
                        .startsWith(QStringLiteral("品質を試しています"))) {
                    return true;
                }
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(working(), 20000);
        // Escape while it runs asks first: answered no, the batch and its window stay.
        const auto answer = [](QMessageBox::StandardButton button) {
            QTimer::singleShot(0, [button] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    box->button(button)->click();
                }
            });
        };
        answer(QMessageBox::No);
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(window.isVisible() && window.Running());
        QElapsedTimer cancel;
        cancel.start();
        answer(QMessageBox::Yes); // stopped, and closed
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!window.isVisible());
        QVERIFY(window.Summary->text().contains(QStringLiteral("中止")));
        int stoppedRows = 0;
        for (int row = 0; row < window.Rows->rowCount(); ++row) {
            stoppedRows += window.Rows->item(row, window.Rows->columnCount() - 1)->text() ==
                           QStringLiteral("中止");
        }
        QVERIFY(stoppedRows > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!window.Running(), 1000);
        QVERIFY(cancel.elapsed() < 1000);
        QTest::qWait(200);
        // Every file there is whole: a source, or an output that decodes.
        QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QVERIFY2(path.endsWith(".png") || path.endsWith(".jpg"), qPrintable(path));
            if (path.endsWith(".jpg")) {
                ReadProblem problem;
                QVERIFY(!LoadPicture(path, nullptr, &problem).isNull());
                QCOMPARE(problem.kind, ReadProblem::Kind::None);
            }
        }
    }
};

QTEST_MAIN(TestBatchWindow)
#include "tst_batch_window.moc"
