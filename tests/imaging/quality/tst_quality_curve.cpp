#include "CurveTargets.h"
#include "CurveTasks.h"
#include "JpegEncoder.h"
#include "NewestJob.h"
#include "PictureFiles.h"
#include "PictureSample.h"
#include "QualityFigures.h"
#include "QualityRule.h"
#include "SizeTarget.h"
#include "TestPictures.h"
#include "WorkerPools.h"

#include "MeasureTarget.h"
#include <QPainter>
#include <QSignalSpy>

#include <QtTest>

Q_DECLARE_METATYPE(JpegSettings)

namespace {

// A pool of the test's own, of `threads` threads.
struct OwnPool : QThreadPool {
    explicit OwnPool(int threads) { setMaxThreadCount(threads); }
};

} // namespace

// The whole trade-off, quality by quality: the same figures the label shows, and targets
// answered exactly.
class TestQualityCurve : public QObject {
    Q_OBJECT

private slots:
    void sizesAsPeopleWriteThem_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("bareUnit");
        QTest::addColumn<qint64>("bytes"); // 0: refused
        QTest::newRow("bare, in KB") << "200" << qint64(1000) << qint64(200000);
        QTest::newRow("bare, in bytes") << "200" << qint64(1) << qint64(200);
        QTest::newRow("K") << "200K" << qint64(1) << qint64(200000);
        QTest::newRow("KB with a space") << "200 KB" << qint64(1) << qint64(200000);
        QTest::newRow("M in a KB field") << "2M" << qint64(1000) << qint64(2000000);
        QTest::newRow("decimal MB, lower case") << " 1.5 mb " << qint64(1000) << qint64(1500000);
        QTest::newRow("explicit bytes") << "5000B" << qint64(1000) << qint64(5000);
        QTest::newRow("zero") << "0" << qint64(1000) << qint64(0);
        QTest::newRow("negative") << "-3K" << qint64(1) << qint64(0);
        QTest::newRow("unknown unit") << "3G" << qint64(1) << qint64(0);
        QTest::newRow("words") << "abc" << qint64(1) << qint64(0);
        QTest::newRow("empty") << "" << qint64(1) << qint64(0);
        QTest::newRow("absurd") << "1e30M" << qint64(1) << qint64(0);
    }
    void sizesAsPeopleWriteThem() {
        QFETCH(QString, text);
        QFETCH(qint64, bareUnit);
        QFETCH(qint64, bytes);
        QCOMPARE(ParseByteSize(text, bareUnit).value_or(0), bytes);
    }

    // The curve computed as shared tasks, point for point the figures of each quality alone,
    // exactly.
    void theCurveIsItsPoints_data() {
        QTest::addColumn<int>("photo");
        QTest::addColumn<QRect>("crop");
        QTest::addColumn<JpegSettings>("settings");
        QTest::addColumn<bool>("metadata");
        QTest::newRow("portrait photo: strips of bands")
            << 4 << QRect(0, 0, 512, 768) << JpegSettings{} << false;
        QTest::newRow("4:4:4 progressive, profile and EXIF")
            << 13 << QRect(3, 1, 301, 263)
            << JpegSettings{JpegSettings::Subsampling::S444, false, true} << true;
        QTest::newRow("grey, optimised")
            << 13 << QRect(0, 0, 129, 70) << JpegSettings{JpegSettings::Subsampling::Grey, true}
            << false;
        QTest::newRow("4:2:2, 8 rows")
            << 13 << QRect(0, 0, 90, 8) << JpegSettings{JpegSettings::Subsampling::S422} << false;
        QTest::newRow("smaller than an SSIM window")
            << 13 << QRect(0, 0, 7, 5) << JpegSettings{} << false;
        QTest::newRow("band edges: 72 rows") << 1 << QRect(0, 0, 90, 72) << JpegSettings{} << false;
        QTest::newRow("band edges: 134 rows")
            << 1 << QRect(0, 0, 90, 134) << JpegSettings{} << false;
        QTest::newRow("one row") << 1 << QRect(0, 0, 500, 1) << JpegSettings{} << false;
    }
    void theCurveIsItsPoints() {
        QFETCH(int, photo);
        QFETCH(QRect, crop);
        QFETCH(JpegSettings, settings);
        QFETCH(bool, metadata);
        const QImage picture = LoadPicture(KodakPhoto(photo)).copy(crop);
        const JpegMetadata extra =
            metadata ? JpegMetadata{QByteArray(3000, 'p'), QByteArray("Exif\0\0II*\0", 10)}
                     : JpegMetadata{};
        OwnPool pool(4);
        const auto curve =
            ComputeCurve({picture, settings, extra, CurveQualityOrder(), false, {}}, pool);
        QCOMPARE(curve.size(), size_t(101));
        for (size_t i = 0; i < curve.size(); ++i) {
            const int quality = CurveQualityOrder()[i];
            const auto expected =
                ComputeQualityFigures(picture, quality, GeneralPool(), settings, extra);
            QVERIFY(curve[i] && expected);
            QCOMPARE(curve[i]->quality, quality);
            QCOMPARE(curve[i]->bytes, expected->bytes);
            QVERIFY(curve[i]->psnr == expected->psnr); // exactly, not just nearly
            QVERIFY(curve[i]->ssim == expected->ssim);
        }
    }

    // Each point's score and worst tile, its copy's rows decoded band by band, are those of that
    // quality's copy alone (to the last digits the bands' sums are added in).
    void theCurvesScoresAreTheCopiesScores_data() {
        QTest::addColumn<QRect>("crop");
        QTest::addColumn<JpegSettings>("settings");
        QTest::newRow("bands at every scale") << QRect(0, 0, 301, 263) << JpegSettings{};
        QTest::newRow("odd sizes, 4:4:4")
            << QRect(1, 3, 97, 131) << JpegSettings{JpegSettings::Subsampling::S444};
        QTest::newRow("grey, 9 rows")
            << QRect(0, 0, 90, 9) << JpegSettings{JpegSettings::Subsampling::Grey};
        QTest::newRow("one row") << QRect(0, 0, 500, 1) << JpegSettings{};
    }
    void theCurvesScoresAreTheCopiesScores() {
        QFETCH(QRect, crop);
        QFETCH(JpegSettings, settings);
        const QImage picture = LoadPicture(KodakPhoto(1)).copy(crop);
        const std::vector<int> qualities{10, 55, 95};
        OwnPool pool(3);
        const auto curve = ComputeCurve({picture, settings, {}, qualities, true, {}}, pool);
        for (size_t i = 0; i < qualities.size(); ++i) {
            const auto alone =
                ComputeQualityFigures(picture, qualities[i], GeneralPool(), settings, {}, {}, true);
            QVERIFY(curve[i] && curve[i]->score && alone && alone->score);
            QVERIFY2(std::abs(*curve[i]->score - *alone->score) < 1e-9,
                     qPrintable(QString::number(*curve[i]->score - *alone->score)));
            QVERIFY(curve[i]->worstTile && alone->worstTile);
            QVERIFY2(std::abs(*curve[i]->worstTile - *alone->worstTile) < 1e-9,
                     qPrintable(QString::number(*curve[i]->worstTile - *alone->worstTile)));
        }
    }

    // A score, worst-tile or SSIM target is searched in seven qualities, not swept over 101,
    // and answers as the whole curve does: the same quality, or none (with the highest value
    // measured, at most the curve's highest), and the qualities above it that fall short again.
    void measureTargetsAreTheWholeCurvesAnswers_data() {
        QTest::addColumn<int>("photo");
        QTest::addColumn<JpegSettings>("settings");
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("least");
        using Kind = QualityRule::Kind;
        for (const int photo : {1, 4, 13, 23}) {
            for (const auto& [name, kind, least] :
                 {std::tuple{"score 55", Kind::MinScore, 55.0},
                  {"score 75", Kind::MinScore, 75.0},
                  {"score 88", Kind::MinScore, 88.0},
                  {"SSIM 0.97", Kind::MinSsim, 0.97},
                  {"worst tile 65", Kind::MinWorstTile, 65.0},
                  {"score 99.5, out of reach", Kind::MinScore, 99.5}}) {
                QTest::addRow("kodim%02d %s", photo, name)
                    << photo << JpegSettings{} << int(kind) << least;
            }
        }
        // This crop's score falls from 54.14 at quality 33 to 52.47 at 34, and comes back at 37.
        QTest::newRow("kodim01 score 54, short again above")
            << 1 << JpegSettings{} << int(Kind::MinScore) << 54.0;
        // ... and from 59.61 at 41 to 58.92 at 42, back at 44: a search bracketing 59.4 between 43
        // and 44 walks down to 41.
        QTest::newRow("kodim01 score 59.4, a lower crossing below")
            << 1 << JpegSettings{} << int(Kind::MinScore) << 59.4;
        QTest::newRow("kodim23 4:4:4 score 80")
            << 23 << JpegSettings{JpegSettings::Subsampling::S444} << int(Kind::MinScore) << 80.0;
        QTest::newRow("kodim01 grey SSIM 0.9")
            << 1 << JpegSettings{JpegSettings::Subsampling::Grey} << int(Kind::MinSsim) << 0.9;
    }
    void measureTargetsAreTheWholeCurvesAnswers() {
        QFETCH(int, photo);
        QFETCH(JpegSettings, settings);
        QFETCH(int, kind);
        QFETCH(double, least);
        const QImage picture = LoadPicture(KodakPhoto(photo)).copy(100, 60, 288, 200);
        const QualityRule rule{QualityRule::Kind(kind), least, settings, {}, true};
        const Measure measure = rule.kind == QualityRule::Kind::MinSsim    ? Measure::Ssim
                                : rule.kind == QualityRule::Kind::MinScore ? Measure::Score
                                                                           : Measure::WorstTile;
        int measured = 0;
        const QualityChoice choice = ChooseQuality(
            picture, {}, rule, GeneralPool(), [&](int done) { measured = done; }, {}, false);
        std::vector<QualityFigures> curve;
        for (const auto& point :
             ComputeCurve({picture, settings, {}, AllQualities(), true, {}}, GeneralPool())) {
            QVERIFY(point);
            curve.push_back(*point);
        }
        const std::optional<int> expected = LowestQualityReaching(curve, least, measure);
        // Seven measures, and those of the walks either side of the answer: below it, one for
        // each quality next to a value within reach of the target; above it, one for each
        // quality after a value within reach.
        int walked = 0;
        const double reach = DipReach(measure, picture.size());
        const auto margin = [&](int q) {
            return MarginBeyond(ValueOf(curve[size_t(q)], measure), least, measure);
        };
        for (int q = expected.value_or(0) - 1; q > 0 && -margin(q) < reach; --q) {
            ++walked;
        }
        const int walkedBelow = walked;
        for (int q = expected.value_or(100) + 1; q <= 100 && margin(q - 1) < reach; ++q) {
            ++walked;
        }
        QVERIFY2(measured <= 7 + walked, qPrintable(QString::number(measured)));
        if (expected) {
            QCOMPARE(int(choice.outcome), int(QualityChoice::Outcome::Chosen));
            QCOMPARE(choice.figures.quality, *expected);
            QVERIFY(ValueOf(choice.figures, measure) >= least);
            QCOMPARE(choice.fallingShortAbove,
                     QualitiesFallingShortAbove(curve, *expected, least, measure));
            // From a guess: the right one in two qualities measured; any other, a quality where
            // the curve crosses the target upwards.
            for (const int guess : {*expected, *expected - 7, *expected + 12}) {
                int steps = 0;
                const auto found = FindQualityReaching(
                    picture, settings, {}, least, measure, GeneralPool(),
                    [&](int done) { steps = done; }, {}, {}, guess);
                QVERIFY(found && found->reaching);
                const int quality = found->reaching->quality;
                if (guess == *expected) {
                    QCOMPARE(quality, *expected);
                    QVERIFY(steps <= 2 + walkedBelow);
                }
                QVERIFY(Meets(ValueOf(curve[size_t(quality)], measure), least, measure));
                QVERIFY(quality == 0 ||
                        !Meets(ValueOf(curve[size_t(quality) - 1], measure), least, measure));
            }
        } else {
            QCOMPARE(int(choice.outcome), int(QualityChoice::Outcome::Unreachable));
            QVERIFY(ValueOf(choice.figures, measure) < least);
            QVERIFY(ValueOf(choice.figures, measure) <=
                    ValueOf(Highest(curve, measure), measure) + 1e-9);
        }
    }

    // A picture much larger than a megapixel starts from its sample's answer: the quality found
    // reaches the target on the whole picture, and the one below it does not.
    void largePictureSearchesFromItsSample() {
        QImage picture(1600, 1024, QImage::Format_RGB32);
        {
            QPainter painter(&picture);
            for (int i = 0; i < 4; ++i) {
                const QImage photo = LoadPicture(KodakPhoto(i % 2 ? 13 : 1));
                painter.drawImage(i % 2 * 800, i / 2 * 512, photo, 0, 0, 800, 512);
            }
        }
        QVERIFY(SampleOf(picture).size() != picture.size());
        const auto found = FindQualityReaching(picture, {}, {}, 80, Measure::Score, GeneralPool());
        QVERIFY(found && found->reaching);
        const int quality = found->reaching->quality;
        QVERIFY(quality > 0);
        const auto scoreAt = [&](int q) {
            return ComputeQualityFigures(picture, q, GeneralPool(), {}, {}, {}, true)->score;
        };
        QVERIFY(*scoreAt(quality) >= 80);
        QVERIFY(*scoreAt(quality - 1) < 80);
    }

    // A hand-made curve where neither size nor SSIM grows steadily with quality.
    void targetsCheckEveryPoint_data() {
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<int>("highest"); // -1: none
        QTest::addColumn<double>("minSsim");
        QTest::addColumn<int>("lowest");
        QTest::addColumn<QList<int>>("shortAbove"); // above the lowest, SSIM below it again
        QTest::newRow("size dips after a bump")
            << qint64(1500) << 40 << 0.95 << 30 << QList<int>{40};
        QTest::newRow("exactly a point's size")
            << qint64(1200) << 40 << 0.905 << 10 << QList<int>{};
        QTest::newRow("nothing small enough") << qint64(100) << -1 << 0.99 << -1 << QList<int>{};
        QTest::newRow("everything") << qint64(1'000'000) << 50 << 0.0 << 0 << QList<int>{};
    }
    void targetsCheckEveryPoint() {
        QFETCH(qint64, maxBytes);
        QFETCH(int, highest);
        QFETCH(double, minSsim);
        QFETCH(int, lowest);
        QFETCH(QList<int>, shortAbove);
        const std::vector<QualityFigures> curve{
            {50, 3000, 40, 0.97, {}, {}, {}, {}}, {0, 1000, 20, 0.90, {}, {}, {}, {}},
            {20, 1600, 30, 0.93, {}, {}, {}, {}}, {10, 1300, 25, 0.91, {}, {}, {}, {}},
            {40, 1200, 35, 0.94, {}, {}, {}, {}}, {30, 1400, 33, 0.96, {}, {}, {}, {}}};
        QCOMPARE(HighestQualityWithin(curve, maxBytes).value_or(-1), highest);
        QCOMPARE(LowestQualityReaching(curve, minSsim).value_or(-1), lowest);
        if (lowest >= 0) {
            const std::vector<int> dips = QualitiesFallingShortAbove(curve, lowest, minSsim);
            QCOMPARE(QList<int>(dips.begin(), dips.end()), shortAbove);
        }
        // What is reachable when a target is not.
        QCOMPARE(SmallestFile(curve).quality, 0);
        QCOMPARE(Highest(curve).quality, 50);
    }

    void coarseFirstThenTheRest() {
        const std::vector<int> order = CurveQualityOrder();
        QCOMPARE(order.size(), size_t(101));
        QCOMPARE(std::vector<int>(order.begin(), order.begin() + 11),
                 (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
        std::vector<int> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(std::unique(sorted.begin(), sorted.end()), sorted.end());
    }

    // The size target from the sizes alone, against every quality's file from the encoder:
    // targets at a file's size, a byte under it, past a dip where a lower quality is larger,
    // under the smallest file and over the largest, on one thread and several.
    void sizeTargetAgainstTheEncoder_data() {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<JpegSettings>("settings");
        const QImage photo = LoadPicture(KodakPhoto(23));
        using S = JpegSettings::Subsampling;
        QTest::newRow("97x131") << photo.copy(1, 3, 97, 131) << JpegSettings{};
        QTest::newRow("4:4:4, optimised, progressive")
            << photo.copy(50, 60, 211, 97) << JpegSettings{S::S444, true, true};
        QTest::newRow("grey, progressive")
            << photo.copy(300, 200, 100, 75) << JpegSettings{S::Grey, false, true};
        // The smallest file (quality 1) no larger than the next quality's without its stuffed
        // 0s: the search must measure that one whole.
        QTest::newRow("whole photo, optimised, progressive")
            << LoadPicture(KodakPhoto(4)) << JpegSettings{S::S420, true, true};
        QTest::newRow("5x3") << photo.copy(400, 100, 5, 3) << JpegSettings{};
        QTest::newRow("1x1, progressive")
            << photo.copy(400, 100, 1, 1) << JpegSettings{S::S420, false, true};
    }
    void sizeTargetAgainstTheEncoder() {
        QFETCH(QImage, picture);
        QFETCH(JpegSettings, settings);
        const JpegMetadata metadata{QByteArray(300, 'p'), {}};
        std::vector<qint64> sizes;
        JpegEncoder encoder;
        for (int quality = 0; quality <= 100; ++quality) {
            QVERIFY(encoder.Encode(picture, picture.rect(), quality, settings, metadata));
            sizes.push_back(qint64(encoder.Size()));
        }
        const qint64 smallest = *std::min_element(sizes.begin(), sizes.end());
        std::vector<qint64> targets{sizes[0],
                                    sizes[37],
                                    sizes[37] - 1,
                                    sizes[100],
                                    smallest - 1,
                                    sizes[100] * 2,
                                    (sizes[60] + sizes[61]) / 2};
        for (int quality = 1; quality <= 100; ++quality) {
            if (sizes[size_t(quality)] < sizes[size_t(quality - 1)]) { // a dip: the first only
                targets.push_back(sizes[size_t(quality)]);
                break;
            }
        }
        for (const qint64 target : targets) {
            int highest = -1;
            for (int quality = 0; quality <= 100; ++quality) {
                if (sizes[size_t(quality)] <= target) {
                    highest = quality;
                }
            }
            int lowestOfSmallest = 100; // the higher quality of two the smallest
            while (sizes[size_t(lowestOfSmallest)] != smallest) {
                --lowestOfSmallest;
            }
            for (const int threads : {1, 4}) {
                OwnPool pool(threads);
                const auto found = FindQualityWithin(picture, settings, metadata, target, pool);
                const QString where =
                    QStringLiteral("target %1, %2 threads").arg(target).arg(threads);
                QVERIFY2(found, qPrintable(where));
                if (highest < 0) {
                    QVERIFY2(!found->within, qPrintable(where));
                    QCOMPARE(found->smallest, (QualityBytes{lowestOfSmallest, smallest}));
                } else {
                    QVERIFY2(found->within, qPrintable(where));
                    QCOMPARE(*found->within, (QualityBytes{highest, sizes[size_t(highest)]}));
                }
            }
        }
    }

    // Only the qualities from the top down to the one found are measured, one report each; a
    // stopped search finds nothing.
    void sizeTargetMeasuresFromTheTopOnly() {
        const QImage picture = LoadPicture(KodakPhoto(1)).copy(0, 0, 160, 120);
        JpegEncoder encoder;
        QVERIFY(encoder.Encode(picture, picture.rect(), 90, {}, {}));
        int reports = 0, last = 0;
        OwnPool one(1), four(4);
        const auto found =
            FindQualityWithin(picture, {}, {}, qint64(encoder.Size()), one, [&](int done) {
                ++reports;
                last = done;
            });
        QVERIFY(found && found->within);
        QVERIFY(found->within->quality >= 90);
        QCOMPARE(reports, 101 - found->within->quality);
        QCOMPARE(last, reports);
        std::stop_source stop;
        stop.request_stop();
        QVERIFY(!FindQualityWithin(picture, {}, {}, 1'000'000, four, {}, stop.get_token()));
    }

    // A new picture mid-curve, as the curve window starts one: nothing of the old one arrives
    // after it, and every point of the new one does, whatever the pools' sizes.
    void newPictureStopsTheOldCurve() {
        const QImage first = LoadPicture(KodakPhoto(13));
        const QImage second = LoadPicture(KodakPhoto(1)).copy(0, 0, 64, 48);
        QObject receiver;
        NewestJob job(&receiver, CurvePool());
        QList<QualityFigures> points;
        auto start = [&](const QImage& picture) {
            job.Start(
                [&points, request = CurveRequest{picture, {}, {}, CurveQualityOrder(), false, {}}](
                    const NewestJob::Run& run) {
                    QueueCurve(request, CurvePool(), run.stop,
                               [&points, run](const QualityFigures& point) {
                                   run.Send([&points, point] { points << point; });
                               });
                });
        };
        start(first);
        QTRY_VERIFY_WITH_TIMEOUT(!points.isEmpty(), 30000);
        start(second);
        const qsizetype before = points.size();
        QTRY_COMPARE_WITH_TIMEOUT(points.size(), before + 101, 30000);
        QTRY_VERIFY(CurvePool().activeThreadCount() == 0);
        QCoreApplication::processEvents();
        QCOMPARE(points.size(), before + 101);
        for (qsizetype i = before; i < points.size(); ++i) {
            QVERIFY(points[i].bytes < 8000); // all of the small picture
        }
    }
};

QTEST_GUILESS_MAIN(TestQualityCurve)
#include "tst_quality_curve.moc"
