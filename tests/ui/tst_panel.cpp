/*
 * Checks the panel's plain view, where the picture is drawn at the top left and its JPEG copy 10
 * units to the right, on white. The tests also cover what the two setters store, when they cause a
 * repaint and when the file is read again. Each test gets a new panel in a shared window, sets a
 * path or a quality, and then grabs the panel or reads CountingPanel's counter. Reading and
 * painting happen later than the setter call, so the tests that count paints first wait until the
 * panel has settled.
 */
#include "JpegReencoding.h"
#include "PictureFiles.h"
#include "TestPictures.h"
#include "Unit1.h"
#include "WidgetTestPlatform.h"
#include "WorkerPools.h"

#include <QPainter>
#include <QThreadPool>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

namespace {
// qRgb sets alpha to 255, so a transparent pixel would not count as white.
const QRgb kWhite = qRgb(255, 255, 255);

// A panel that counts its paints.
class CountingPanel : public TMyPanel {
public:
    using TMyPanel::TMyPanel;
    // Goes up before the real painting starts. Tests take its value once the panel is idle and
    // compare against that, as the number of paints needed to show the window is not fixed.
    int paints = 0;

protected:
    void Paint(QPainter& painter) override {
        ++paints;
        TMyPanel::Paint(painter);
    }
};

// QRect::right() and bottom() are the last column and row inside the area, hence the <= in both
// loops. The area must lie within the image; an empty one gives true.
bool AllWhite(const QImage& image, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixel(x, y) != kWhite) {
                return false;
            }
        }
    }
    return true;
}

QImage Grab(TMyPanel& panel) {
    return GrabPanel(panel);
}
} // namespace

class TestPanel : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QWidget window_;
    // Replaced in init for each test and data row, so each starts with no picture and the default
    // quality of 100, which several tests rely on.
    CountingPanel* panel_ = nullptr;

    // A crop of a Kodak photo saved as PNG.
    QString SaveCrop(const QString& name, const QRect& rect) {
        const QString path = dir_.filePath(name);
        // PNG keeps the crop's pixels exact. A failed save gives a null string, and a name used
        // again overwrites the earlier file.
        return LoadPicture(KodakPhoto(23)).copy(rect).save(path) ? path : QString();
    }

private slots:
    void init() {
        panel_ = new CountingPanel(&window_);
        ShowLikeTheWindowsPanel(*panel_, window_);
        QVERIFY(QTest::qWaitForWindowExposed(&window_));
    }
    void cleanup() { delete panel_; }

    void newPanelIsWhite() {
        const QImage shot = Grab(*panel_);
        QCOMPARE(shot.size(), QSize(454, 301));
        QVERIFY(AllWhite(shot, shot.rect()));
    }

    void drawsPictureAndCopySideBySide_data() {
        QTest::addColumn<quint32>("quality");
        QTest::newRow("q100") << 100u;
        QTest::newRow("q35") << 35u;
        QTest::newRow("q0") << 0u;
    }
    void drawsPictureAndCopySideBySide() {
        QFETCH(quint32, quality);
        const QString path = SaveCrop("crop.png", QRect(300, 100, 200, 140));
        const QImage source = LoadPicture(path);
        // The expected copy is made from the file as read back, the same input the panel gets, and
        // at the same quality.
        const QImage copy = ReencodeAsJpeg(QImage(source), quality);

        panel_->SetJPEGQuality(quality);
        panel_->SetImageFilePath(path);
        const QImage shot = Grab(*panel_);
        QCOMPARE(shot.copy(0, 0, 200, 140), source);
        // The picture takes columns 0 to 199 and the gap 200 to 209, so the copy starts at 210 and
        // ends at 409. That leaves 454 - 410 = 44 white columns on the right and 301 - 140 = 161
        // white rows below.
        QCOMPARE(shot.copy(210, 0, 200, 140), copy);
        QVERIFY(AllWhite(shot, QRect(200, 0, 10, 140)));  // the gap
        QVERIFY(AllWhite(shot, QRect(410, 0, 44, 301)));  // right of the copy
        QVERIFY(AllWhite(shot, QRect(0, 140, 454, 161))); // below both
    }

    // On a high-DPI screen (CTest runs this once more with QT_SCALE_FACTOR=2) each picture
    // pixel still covers one device pixel, and the gap stays 10 logical units.
    void onePicturePixelPerDevicePixel() {
        const QString path = SaveCrop("dpi.png", QRect(200, 200, 200, 140));
        const QImage source = LoadPicture(path);
        const QImage copy = ReencodeAsJpeg(QImage(source), 100);
        panel_->SetImageFilePath(path);
        QImage shot = Grab(*panel_);
        const qreal ratio = panel_->devicePixelRatioF();
        QCOMPARE(shot.width(), qRound(454 * ratio));
        // From here on the shot counts as plain device pixels, like source, whatever the screen's
        // scale.
        shot.setDevicePixelRatio(1);
        QCOMPARE(shot.copy(0, 0, 200, 140), source);
        // With a ratio of 2 the shot is 908 pixels wide and the gap 20, so the copy starts at 220,
        // while the picture still takes 200 pixels.
        QCOMPARE(shot.copy(200 + qRound(10 * ratio), 0, 200, 140), copy);
    }

    void copyIsCutOffAtThePanelEdge_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("copy partly visible") << 300;
        QTest::newRow("copy starts past the edge") << 450;
        QTest::newRow("picture wider than the panel") << 600;
    }
    void copyIsCutOffAtThePanelEdge() {
        QFETCH(int, width);
        const QString path = SaveCrop("wide.png", QRect(0, 200, width, 60));
        const QImage source = LoadPicture(path);
        const QImage copy = ReencodeAsJpeg(QImage(source), 100);

        panel_->SetImageFilePath(path);
        const QImage shot = Grab(*panel_);
        const int shownWidth = std::min(width, 454);
        QCOMPARE(shot.copy(0, 0, shownWidth, 60), source.copy(0, 0, shownWidth, 60));
        const int copyLeft = width + 10;
        // Width 300 puts the copy at 310, with 144 of its columns visible. Widths 450 and 600 put
        // it at 460 and 610, past the edge, where 454 - copyLeft would be negative.
        if (copyLeft < 454) {
            QCOMPARE(shot.copy(copyLeft, 0, 454 - copyLeft, 60),
                     copy.copy(0, 0, 454 - copyLeft, 60));
        }
        QVERIFY(AllWhite(shot, QRect(0, 60, 454, 241)));
    }

    void undecodableFileLeavesItWhite_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("text renamed .png") << Fixture("text_renamed.png");
        QTest::newRow("zero bytes") << Fixture("zero_bytes.png");
    }
    void undecodableFileLeavesItWhite() {
        QFETCH(QString, path);
        panel_->SetImageFilePath(path);
        // A file that exists is stored as the path even if it cannot be decoded. A missing file or
        // a folder is refused, as setterRules shows.
        QCOMPARE(panel_->ImageFilePath(), path);
        const QImage shot = Grab(*panel_);
        QVERIFY(AllWhite(shot, shot.rect()));
    }

    void setterRules_data() {
        QTest::addColumn<bool>("withPicture");
        // A null string means that the path setter is not called.
        QTest::addColumn<QString>("newPath");
        QTest::addColumn<int>("newQuality"); // -1: leave the quality alone
        QTest::addColumn<bool>("repaints");
        QTest::addColumn<QString>("storedPath");
        QTest::addColumn<quint32>("storedQuality");
        const QString photo = KodakPhoto(1);
        const QString missing = QStringLiteral("/nonexistent/picture.png");
        const QString folder = QStringLiteral(TEST_DATA_DIR "/kodak");
        QTest::newRow("new quality, picture set")
            << true << QString() << 40 << true << photo << 40u;
        QTest::newRow("same quality") << true << QString() << 100 << false << photo << 100u;
        QTest::newRow("quality before any picture is kept")
            << false << QString() << 40 << false << QString() << 40u;
        QTest::newRow("first picture") << false << photo << -1 << true << photo << 100u;
        // The two setters differ here: the same quality again is ignored, while the same path
        // again asks for a repaint.
        QTest::newRow("same path again repaints") << true << photo << -1 << true << photo << 100u;
        QTest::newRow("missing path changes nothing")
            << true << missing << -1 << false << photo << 100u;
        QTest::newRow("folder changes nothing") << true << folder << -1 << false << photo << 100u;
        QTest::newRow("missing path, no picture")
            << false << missing << -1 << false << QString() << 100u;
    }
    void setterRules() {
        QFETCH(bool, withPicture);
        QFETCH(QString, newPath);
        QFETCH(int, newQuality);
        QFETCH(bool, repaints);
        QFETCH(QString, storedPath);
        QFETCH(quint32, storedQuality);
        if (withPicture) {
            panel_->SetImageFilePath(KodakPhoto(1));
        }
        // Without a picture this must come true as well. Waiting here and then draining the event
        // queue keeps paints that are still due from being counted as the setter's work.
        QTRY_VERIFY(panel_->paints > 0 && panel_->ShowsCurrentFile());
        QCoreApplication::processEvents();
        const int before = panel_->paints;

        if (!newPath.isNull()) {
            panel_->SetImageFilePath(newPath);
        }
        if (newQuality >= 0) {
            panel_->SetJPEGQuality(static_cast<quint32>(newQuality));
        }
        if (repaints) {
            QTRY_VERIFY(panel_->paints > before);
        } else {
            // A repaint asked for by the setter would be waiting in the event queue, so it has to
            // be run before the unchanged count means anything.
            QCoreApplication::processEvents();
            QCOMPARE(panel_->paints, before);
        }
        QCOMPARE(panel_->ImageFilePath(), storedPath);
        QCOMPARE(panel_->JPEGQuality(), storedQuality);
    }

    void qualityBeforeThePictureIsUsedForIt() {
        const QString path = SaveCrop("first.png", QRect(0, 0, 120, 90));
        panel_->SetJPEGQuality(12);
        panel_->SetImageFilePath(path);
        const QImage shot = Grab(*panel_);
        QCOMPARE(shot.copy(130, 0, 120, 90), ReencodeAsJpeg(LoadPicture(path), 12));
    }

    void updatesAreMergedIntoOnePaint() {
        panel_->SetImageFilePath(KodakPhoto(1));
        QTRY_VERIFY(panel_->paints > 0 && panel_->ShowsCurrentFile());
        QCoreApplication::processEvents();
        const int before = panel_->paints;
        // The panel starts at quality 100, so each of these 50 calls is a real change. No events
        // run inside the loop, which lets the repaints collapse into one.
        for (quint32 quality = 0; quality < 50; ++quality) {
            panel_->SetJPEGQuality(quality);
        }
        QTRY_COMPARE(panel_->paints, before + 1);
        QCoreApplication::processEvents();
        // The wait above ends as soon as the count is reached; this second look catches a further
        // paint that comes late.
        QCOMPARE(panel_->paints, before + 1);
        // ...and that one paint shows the last quality.
        const QImage source = FlattenOntoWhite(LoadPicture(KodakPhoto(1)));
        const QImage shot = Grab(*panel_);
        // The photo is wider and higher than the panel, so only the picture is in sight; the last
        // quality is checked through JPEGQuality().
        QCOMPARE(shot.copy(0, 0, 454, 301), source.copy(0, 0, 454, 301));
        QCOMPARE(panel_->JPEGQuality(), 49u);
    }

    // The file is read again only when its identity (size, time, inode) changes. A file
    // rewritten in place with the same size and its old time restored keeps its identity,
    // so the panel goes on showing what it read.
    void readsTheFileAgainOnlyWhenItChanges_data() {
        QTest::addColumn<bool>("keepIdentity");
        QTest::newRow("changed on disk: new content shown") << false;
        QTest::newRow("same identity: not read again") << true;
    }
    void readsTheFileAgainOnlyWhenItChanges() {
        QFETCH(bool, keepIdentity);
        const QString path = dir_.filePath("changing.bmp");
        QImage red(64, 48, QImage::Format_RGB32), blue(64, 48, QImage::Format_RGB32);
        red.fill(Qt::red);
        blue.fill(Qt::blue);
        QVERIFY(red.save(path, "BMP"));
        panel_->SetImageFilePath(path);
        QCOMPARE(Grab(*panel_).pixel(10, 10), qRgb(255, 0, 0));

        // The identity must be taken before the rewrite, since its times are put back later.
        struct stat before {};
        QVERIFY(::stat(QFile::encodeName(path).constData(), &before) == 0);
        QTest::qWait(20); // let the clock move on, so rewriting gives a new time
        QVERIFY(blue.save(path, "BMP"));
        // Both pictures are 64 x 48 uncompressed BMPs, so the sizes agree. If they did not, the
        // row that keeps the identity would test nothing.
        QCOMPARE(QFileInfo(path).size(), static_cast<qint64>(before.st_size));
        if (keepIdentity) {
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            // Restores the access and modification times to the nanosecond, so that size, time and
            // inode are again what the panel saw.
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
        }
        panel_->update(); // an expose, a resize or a slider step
        const QRgb expected = keepIdentity ? qRgb(255, 0, 0) : qRgb(0, 0, 255);
        QTRY_COMPARE(Grab(*panel_).pixel(10, 10), expected);
        QCOMPARE(panel_->ShowsCurrentFile(), true);
    }

    void theNewerOfTwoChoicesWins() {
        const QString large = dir_.filePath("large.png");
        const QImage photo = LoadPicture(KodakPhoto(13));
        // Four times the sides means sixteen times the pixels, so reading this file takes far
        // longer than reading the small crop.
        QImage tiled(photo.width() * 4, photo.height() * 4, QImage::Format_RGB32);
        {
            // The braces end the painter before tiled is saved.
            QPainter painter(&tiled);
            painter.drawTiledPixmap(tiled.rect(), QPixmap::fromImage(photo));
        }
        QVERIFY(tiled.save(large));
        const QString small = SaveCrop("small.png", QRect(0, 0, 100, 80));

        panel_->SetImageFilePath(large);
        QTRY_VERIFY(panel_->paints > 0); // the large file is being read now
        panel_->SetImageFilePath(small);
        // Lets the slower read finish before the grab; its late result must not replace the small
        // picture chosen after it.
        GeneralPool().waitForDone(); // both reads are over
        const QImage shot = Grab(*panel_);
        QCOMPARE(shot.copy(0, 0, 100, 80), LoadPicture(small));
        QVERIFY(AllWhite(shot, QRect(0, 80, 454, 221)));
    }
};

QTEST_MAIN(TestPanel)
#include "tst_panel.moc"
