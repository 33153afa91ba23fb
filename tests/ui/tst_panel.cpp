#include "ImageService.h"
#include "JpegReencoding.h"
#include "TestPictures.h"
#include "Unit1.h"
#include "WidgetTestPlatform.h"

#include <QtTest>

namespace {
const QRgb kWhite = qRgb(255, 255, 255);

// A panel set up the way the main window sets it up, counting its paints.
class CountingPanel : public TMyPanel {
public:
    explicit CountingPanel(QWidget* parent) : TMyPanel(parent) {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, Qt::white);
        setPalette(palette);
        setAutoFillBackground(true);
    }
    int paints = 0;

protected:
    void Paint(QPainter& painter) override {
        ++paints;
        TMyPanel::Paint(painter);
    }
};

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

QImage Grab(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}
} // namespace

class TestPanel : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QWidget window_;
    CountingPanel* panel_ = nullptr;

    // A crop of a Kodak photo saved as PNG.
    QString SaveCrop(const QString& name, const QRect& rect) {
        const QString path = dir_.filePath(name);
        return LoadPicture(KodakPhoto(23)).copy(rect).save(path) ? path : QString();
    }

private slots:
    void init() {
        panel_ = new CountingPanel(&window_);
        panel_->setGeometry(0, 0, 454, 301);
        panel_->show();
        window_.resize(454, 301);
        window_.show();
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
        const QImage copy = ReencodeAsJpeg(QImage(source), quality);

        panel_->SetJPEGQuality(quality);
        panel_->SetImageFilePath(path);
        const QImage shot = Grab(*panel_);
        QCOMPARE(shot.copy(0, 0, 200, 140), source);
        QCOMPARE(shot.copy(210, 0, 200, 140), copy);
        QVERIFY(AllWhite(shot, QRect(200, 0, 10, 140)));   // the gap
        QVERIFY(AllWhite(shot, QRect(410, 0, 44, 301)));   // right of the copy
        QVERIFY(AllWhite(shot, QRect(0, 140, 454, 161)));  // below both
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
        if (copyLeft < 454) {
            QCOMPARE(shot.copy(copyLeft, 0, 454 - copyLeft, 60), copy.copy(0, 0, 454 - copyLeft, 60));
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
        QCOMPARE(panel_->ImageFilePath(), path);
        const QImage shot = Grab(*panel_);
        QVERIFY(AllWhite(shot, shot.rect()));
    }

    void setterRules_data() {
        QTest::addColumn<bool>("withPicture");
        QTest::addColumn<QString>("newPath");
        QTest::addColumn<int>("newQuality"); // -1: leave the quality alone
        QTest::addColumn<bool>("repaints");
        QTest::addColumn<QString>("storedPath");
        QTest::addColumn<quint32>("storedQuality");
        const QString photo = KodakPhoto(1);
        const QString missing = QStringLiteral("/nonexistent/picture.png");
        const QString folder = QStringLiteral(SHARED_DIR "/images");
        QTest::newRow("new quality, picture set") << true << QString() << 40 << true << photo << 40u;
        QTest::newRow("same quality") << true << QString() << 100 << false << photo << 100u;
        QTest::newRow("quality before any picture is kept")
            << false << QString() << 40 << false << QString() << 40u;
        QTest::newRow("first picture") << false << photo << -1 << true << photo << 100u;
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
        QTRY_VERIFY(panel_->paints > 0);
        QCoreApplication::processEvents();
        const int before = panel_->paints;

        if (!newPath.isNull()) {
            panel_->SetImageFilePath(newPath);
        }
        if (newQuality >= 0) {
            panel_->SetJPEGQuality(static_cast<quint32>(newQuality));
        }
        if (repaints) {
            QTRY_COMPARE(panel_->paints, before + 1);
        } else {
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
        QTRY_VERIFY(panel_->paints > 0);
        const int before = panel_->paints;
        for (quint32 quality = 0; quality < 50; ++quality) {
            panel_->SetJPEGQuality(quality);
        }
        QTRY_COMPARE(panel_->paints, before + 1);
        QCoreApplication::processEvents();
        QCOMPARE(panel_->paints, before + 1);
    }
};

QTEST_MAIN(TestPanel)
#include "tst_panel.moc"
