#include "TestPictures.h"
#include "Unit1.h"
#include "WidgetTestPlatform.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

// The window stays responsive with a 24 MP picture, also on one CPU (scripts/test.sh runs
// this suite pinned to one): the work that grows with the picture runs on the workers.
class TestLargePicture : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString path_;

    // How long the event loop may go without running: half a second, or three times that in a
    // sanitized build, whose own painting code runs a few times slower while every test's
    // pools share the machine.
#if defined(__SANITIZE_ADDRESS__)
    static constexpr qint64 kLongestStallMs = 1500;
#else
    static constexpr qint64 kLongestStallMs = 500;
#endif

    // The longest time the event loop went without running a 10 ms timer while `done` was
    // awaited, in milliseconds.
    template <typename Done> static qint64 LongestStall(Done done, int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        qint64 longest = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, clock.elapsed() - last);
            last = clock.elapsed();
        });
        tick.start(10);
        const bool finished = QTest::qWaitFor(done, timeoutMs);
        longest = std::max(longest, clock.elapsed() - last);
        return finished ? longest : -1;
    }

private slots:
    void initTestCase() {
        // A 6000 x 4000 photo with grain, stored uncompressed: quick to write and to read.
        QImage photo = LoadPicture(KodakPhoto(23))
                           .scaled(6000, 4000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        photo = photo.convertToFormat(QImage::Format_RGB32);
        quint32 noise = 1;
        for (int y = 0; y < photo.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
            for (int x = 0; x < photo.width(); ++x) {
                noise = noise * 1664525u + 1013904223u;
                const int grain = int(noise >> 28) - 8;
                const auto channel = [&](int value) { return std::clamp(value + grain, 0, 255); };
                row[x] =
                    qRgb(channel(qRed(row[x])), channel(qGreen(row[x])), channel(qBlue(row[x])));
            }
        }
        path_ = dir_.filePath("photo.bmp");
        QVERIFY(photo.save(path_));
    }

    void sliderStepsAnswerInEveryView_data() {
        QTest::addColumn<QList<int>>("keys");
        QTest::newRow("seed view") << QList<int>{};
        QTest::newRow("split view, fitted") << QList<int>{Qt::Key_F};
        QTest::newRow("difference") << QList<int>{Qt::Key_F, Qt::Key_D};
        QTest::newRow("heat map") << QList<int>{Qt::Key_F, Qt::Key_H};
    }
    void sliderStepsAnswerInEveryView() {
        QFETCH(QList<int>, keys);
        auto* form = new TForm1;
        QVERIFY(ShowActive(*form, QSize(1200, 800)));
        QSignalSpy shown(form, &TForm1::FiguresShown);
        form->OpenPictureFile(path_);
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 120000);
        for (const int key : keys) {
            QTest::keyClick(form, Qt::Key(key));
        }
        auto* panel = form->findChild<TMyPanel*>("MyPanel");
        QCOMPARE(panel->Inspecting(), !keys.isEmpty());
        QCOMPARE(panel->ShowsDifference(), keys.contains(Qt::Key_D));
        form->TrackBar1->setFocus();
        for (int step = 0; step < 3; ++step) {
            const int quality = form->TrackBar1->value() - 1;
            shown.clear();
            QTest::keyClick(form->TrackBar1, Qt::Key_Left);
            const qint64 stall = LongestStall(
                [&] {
                    return !shown.isEmpty() && shown.last().at(0).toInt() == quality &&
                           !panel->Document()->CopyPending();
                },
                120000);
            QVERIFY2(stall >= 0, "the step's figures never came");
            qInfo("step to %d: longest stall %lld ms", quality, stall);
            QVERIFY2(stall < kLongestStallMs,
                     qPrintable(QStringLiteral("stalled %1 ms").arg(stall)));
        }
        // Closing does not wait for the score of a quality nobody looks at any more.
        QTest::keyClick(form->TrackBar1, Qt::Key_Left);
        QElapsedTimer closing;
        closing.start();
        form->close();
        delete form;
        qInfo("closed in %lld ms", closing.elapsed());
        QVERIFY(closing.elapsed() < 2000);
    }
};

QTEST_MAIN(TestLargePicture)
#include "tst_large_picture.moc"
