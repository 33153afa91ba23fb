/*
 * Opens the form's picture dialog and checks its file list, its preview and its Japanese texts.
 * Each test builds its own TForm1, sets the folder and puts a lambda in Run, which shows the
 * dialog, waits for it to fill, copies what it finds into local variables and returns false. The
 * checks follow after Execute, because the QtTest macros leave a function with a plain return and
 * so do not fit a lambda that returns bool. All tests share the six files that initTestCase
 * writes.
 */
#include "JapaneseTranslation.h"
#include "PictureFiles.h"
#include "TestPictures.h"
#include "Unit1.h"
#include "WidgetTestPlatform.h"
#include "WorkerPools.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QThreadPool>
#include <QTreeView>
#include <QtTest>

class TestPictureDialog : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    // Reads the names from the dialog's own list view. The file model fills in the background, so
    // callers poll until the expected number is there; a missing view or model gives an empty
    // list.
    QStringList ListedNames(TOpenPictureDialog& dialog) {
        auto* list = dialog.findChild<QListView*>("listView");
        QStringList names;
        if (!list || !list->model()) {
            return names;
        }
        const QModelIndex root = list->rootIndex();
        for (int row = 0; row < list->model()->rowCount(root); ++row) {
            names << list->model()->index(row, 0, root).data().toString();
        }
        // The sort is case-sensitive, with capitals first, so D.BMP and DSC0001.JPG come before
        // b.png.
        names.sort();
        return names;
    }

private slots:
    void initTestCase() {
        const QImage photo = LoadPicture(KodakPhoto(4)).copy(0, 0, 64, 48);
        for (const char* name : {"DSC0001.JPG", "b.png", "c.Jpeg", "D.BMP", "e.gif.png"}) {
            // The format is given explicitly, so each file holds PNG data whatever its ending
            // says.
            QVERIFY(photo.save(dir_.filePath(name), "PNG"));
        }
        // An empty text file: the picture filter must hide it, and the preview must show nothing
        // for it.
        QFile text(dir_.filePath("notes.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
    }

    void showsCaptionAndListsAnyLetterCase() {
        TForm1 form;
        TOpenPictureDialog& dialog = *form.OpenPictureDialog1;
        dialog.InitialDir = dir_.path();
        // The text before the bar is the caption, the rest the patterns. They are all lower case,
        // yet must also match DSC0001.JPG, c.Jpeg and D.BMP, which gives five names.
        dialog.Filter = QStringLiteral("画像ファイル|*.png;*.jpg;*.jpeg;*.bmp;*.gif");
        QStringList listed;
        QString caption;
        dialog.Run = [&](TOpenPictureDialog& d) {
            d.show();
            (void)QTest::qWaitFor([&] { return ListedNames(d).size() == 5; });
            listed = ListedNames(d);
            caption = d.findChild<QComboBox*>("fileTypeCombo")->currentText();
            return false;
        };
        dialog.Execute();
        QCOMPARE(caption, QStringLiteral("画像ファイル"));
        QCOMPARE(listed, (QStringList{"D.BMP", "DSC0001.JPG", "b.png", "c.Jpeg", "e.gif.png"}));
    }

    void previewShowsTheSelectedPicture() {
        TForm1 form;
        TOpenPictureDialog& dialog = *form.OpenPictureDialog1;
        dialog.InitialDir = dir_.path();
        auto* preview = dialog.findChild<QLabel*>("Preview");
        QVERIFY(preview);
        // Both flags start with the value that fails, so the test cannot pass if the lambda never
        // runs.
        bool pictureShown = false;
        bool textShown = true;
        dialog.Run = [&](TOpenPictureDialog& d) {
            // No filter is set in this test, so notes.txt is listed too and the count is six.
            d.show();
            (void)QTest::qWaitFor([&] { return ListedNames(d).size() == 6; });
            emit d.currentChanged(dir_.filePath("b.png"));
            pictureShown = QTest::qWaitFor(
                [&] { return !preview->pixmap().isNull() && preview->pixmap().width() > 100; });
            emit d.currentChanged(dir_.filePath("notes.txt"));
            // Order matters: first the workers finish, then the event loop delivers their result,
            // and only then is the preview read.
            GeneralPool().waitForDone();
            QCoreApplication::processEvents();
            textShown = !preview->pixmap().isNull();
            return false;
        };
        dialog.Execute();
        QVERIFY(pictureShown);
        QVERIFY(!textShown);
    }

    // Qt's own texts in Japanese, like the window; sizes as Label2 gives them, dates in
    // Japanese order, and the detail columns wide enough for them.
    void speaksJapaneseAndShowsWholeColumns() {
        // Goes in before the form is built, so that the dialog's texts are already Japanese when
        // they are created.
        QVERIFY2(InstallJapaneseQtTranslation(*QCoreApplication::instance()),
                 "Qt's Japanese translation (qt6-translations-l10n) must be installed");
        TForm1 form;
        TOpenPictureDialog& dialog = *form.OpenPictureDialog1;
        dialog.InitialDir = dir_.path();
        QString cancel;
        bool columnsWhole = false;
        QStringList sizes, dates;
        dialog.Run = [&](TOpenPictureDialog& d) {
            d.setViewMode(QFileDialog::Detail);
            d.show();
            (void)QTest::qWaitFor([&] { return ListedNames(d).size() == 6; });
            cancel = d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->text();
            auto* tree = d.findChild<QTreeView*>("treeView");
            const QModelIndex root = tree->rootIndex();
            // Polls until columns 1 to 3 (size, type and date) are each at least as wide as their
            // widest text.
            columnsWhole = QTest::qWaitFor([&] {
                for (int row = 0; row < tree->model()->rowCount(root); ++row) {
                    for (int column : {1, 2, 3}) {
                        const QString text =
                            tree->model()->index(row, column, root).data().toString();
                        if (tree->header()->sectionSize(column) <
                            tree->fontMetrics().horizontalAdvance(text)) {
                            return false;
                        }
                    }
                }
                return true;
            });
            for (int row = 0; row < tree->model()->rowCount(root); ++row) {
                sizes << tree->model()->index(row, 1, root).data().toString();
                dates << tree->model()->index(row, 3, root).data().toString();
            }
            return false;
        };
        dialog.Execute();
        QCOMPARE(cancel, QStringLiteral("キャンセル"));
        QVERIFY(columnsWhole);
        // With no rows the width check and both loops below would pass without testing anything.
        QVERIFY(!sizes.isEmpty());
        // Sizes need one decimal for KB and two for MB, as in 1.5 KB or 2.25 MB; an empty text is
        // accepted.
        for (const QString& size : sizes) {
            QVERIFY2(
                size.isEmpty() ||
                    QRegularExpression(R"(^\d+\.\d (KB)$|^\d+\.\d\d MB$)").match(size).hasMatch(),
                qPrintable(size));
        }
        for (const QString& date : dates) {
            // Year, month and day with slashes, then the time; the hour may have one digit, as in
            // 2001/02/03 4:05.
            QVERIFY2(QRegularExpression(R"(^\d{4}/\d\d/\d\d \d+:\d\d$)").match(date).hasMatch(),
                     qPrintable(date));
        }
    }
};

QTEST_MAIN(TestPictureDialog)
#include "tst_picture_dialog.moc"
