#include "QualitySearch.h"

#include <QtTest>

#include <cmath>
#include <limits>

// A search's answer, and how many qualities it measured to find it.
struct Searched {
    int answer = -1;
    int measured = 0;
};

namespace {

// A score-like curve, rising quickly and then flattening, or (falling) a distance's.
double Curve(int quality, bool falling) {
    const double rising = 100 - 80 * std::exp(-quality / 28.0);
    return falling ? 10 - rising / 11 : rising;
}

} // namespace

class TestQualitySearch : public QObject {
    Q_OBJECT

    using Dips = QMap<int, double>; // values in place of a curve's, by quality

    static Searched Search(double least, Measure measure, std::optional<int> guess,
                           const std::map<int, double>& like) {
        Searched searched;
        const auto answer = LowestQualityMeeting(
            [&](int quality) -> std::optional<double> {
                ++searched.measured;
                return Curve(quality, measure == Measure::Butteraugli);
            },
            least, measure, guess, false, like);
        searched.answer = answer ? *answer : -2;
        return searched;
    }

    static int TrueAnswer(double least, Measure measure) {
        for (int q = 0; q <= 100; ++q) {
            if (Meets(Curve(q, measure == Measure::Butteraugli), least, measure)) {
                return q;
            }
        }
        return 101;
    }

private slots:
    // Led by a curve of the same shape (a sample's, lying higher or lower), the search lands
    // on the answer and the quality below it; by a few points of it, in no more measures than
    // halving takes; by a misleading one, from a far guess, it still finds the answer.
    void ledByALikeCurve_data() {
        QTest::addColumn<double>("least");
        QTest::addColumn<int>("measure");
        QTest::addColumn<QString>("like"); // shifted, sparse, reversed, flat, none
        QTest::addColumn<double>("offset");
        QTest::addColumn<int>("most"); // qualities measured at most
        for (const double least : {30.0, 60.0, 80.0, 87.0, 95.0}) {
            for (const double offset : {-4.0, -0.5, 0.0, 2.5}) {
                QTest::addRow("score %g, the same curve %+g", least, offset)
                    << least << int(Measure::Score) << "shifted" << offset << 3;
            }
            QTest::addRow("score %g, a bisection's points %+g", least, 1.5)
                << least << int(Measure::Score) << "sparse" << 1.5 << 7;
            QTest::addRow("score %g, reversed", least)
                << least << int(Measure::Score) << "reversed" << 0.0 << 12;
            QTest::addRow("score %g, flat", least)
                << least << int(Measure::Score) << "flat" << 0.0 << 12;
        }
        for (const double least : {1.2, 2.0, 4.0}) {
            QTest::addRow("distance %g, the same curve", least)
                << least << int(Measure::Butteraugli) << "shifted" << 0.3 << 3;
            QTest::addRow("distance %g, reversed", least)
                << least << int(Measure::Butteraugli) << "reversed" << 0.0 << 12;
        }
        // A like curve that never meets the target gives no guess: the search starts by
        // halving.
        for (const double least : {60.0, 80.0, 95.0}) {
            QTest::addRow("score %g, a curve lying 40 lower", least)
                << least << int(Measure::Score) << "shifted" << -40.0 << 7;
        }
        QTest::addRow("unreachable") << 101.0 << int(Measure::Score) << "shifted" << 0.0 << 3;
    }
    void ledByALikeCurve() {
        QFETCH(double, least);
        QFETCH(int, measure);
        QFETCH(QString, like);
        QFETCH(double, offset);
        QFETCH(int, most);
        const Measure kind = Measure(measure);
        const bool falling = kind == Measure::Butteraugli;
        std::map<int, double> values;
        for (int q = 0; q <= 100; ++q) {
            const bool sparse = like == "sparse";
            if (sparse && q != 50 && q != 75 && q != 88 && q != 81 && q != 84 && q != 25 &&
                q != 37) {
                continue;
            }
            values[q] = like == "reversed" ? Curve(100 - q, falling)
                        : like == "flat"   ? 50.0
                                           : Curve(q, falling) + offset;
        }
        // The guess is where the like curve meets the target, if it does.
        std::optional<int> guess;
        for (int q = 0; q <= 100 && !guess; ++q) {
            if (values.count(q) && Meets(values[q], least, kind)) {
                guess = q;
            }
        }
        const Searched searched = Search(least, kind, guess, values);
        QCOMPARE(searched.answer, TrueAnswer(least, kind));
        QVERIFY2(searched.measured <= most, qPrintable(QString::number(searched.measured)));
    }

    // Above an answer, the qualities falling short again are found as far as values near the
    // target lead: on a curve rising one a quality (a distance: falling), with some dips.
    void shortAboveWalksNearTheTarget_data() {
        QTest::addColumn<double>("least");
        QTest::addColumn<int>("measure");
        QTest::addColumn<Dips>("dips");
        QTest::addColumn<double>("reach");
        QTest::addColumn<QList<int>>("expected");
        QTest::addColumn<int>("measured");
        const int score = int(Measure::Score);
        const double everywhere = std::numeric_limits<double>::infinity();
        QTest::newRow("a dip right above")
            << 50.2 << score << Dips{{52, 50.1}} << 1.0 << QList<int>{52} << 2;
        QTest::newRow("the answer beyond reach: not looked for")
            << 50.2 << score << Dips{{52, 50.1}} << 0.5 << QList<int>{} << 0;
        QTest::newRow("a run of dips") << 50.2 << score << Dips{{52, 50.1}, {53, 49.9}, {54, 50.15}}
                                       << 1.0 << QList<int>{52, 53, 54} << 4;
        QTest::newRow("a far dip, walked to")
            << 50.2 << score << Dips{{60, 40.0}} << everywhere << QList<int>{60} << 49;
        QTest::newRow("a far dip, out of reach")
            << 50.2 << score << Dips{{60, 40.0}} << 1.0 << QList<int>{} << 1;
        QTest::newRow("a distance rising above its target again")
            << 49.8 << int(Measure::Butteraugli) << Dips{{52, 49.9}} << 1.0 << QList<int>{52} << 2;
        QTest::newRow("nothing above 100")
            << 99.5 << score << Dips{} << everywhere << QList<int>{} << 0;
    }
    void shortAboveWalksNearTheTarget() {
        QFETCH(double, least);
        QFETCH(int, measure);
        QFETCH(Dips, dips);
        QFETCH(double, reach);
        QFETCH(QList<int>, expected);
        QFETCH(int, measured);
        const Measure kind = Measure(measure);
        const auto value = [&](int q) {
            return dips.contains(q) ? dips[q] : kind == Measure::Butteraugli ? 100.0 - q : q;
        };
        int answer = 0;
        while (!Meets(value(answer), least, kind)) {
            ++answer;
        }
        std::map<int, double> known{{answer - 1, value(answer - 1)}, {answer, value(answer)}};
        int count = 0;
        const std::vector<int> found = QualitiesShortAbove(
            [&](int q) -> std::optional<double> {
                ++count;
                return value(q);
            },
            answer, least, kind, reach, known);
        QCOMPARE(QList<int>(found.begin(), found.end()), expected);
        QCOMPARE(count, measured);
    }

    // Below an answer whose quality below falls short, a lower quality meeting the target is
    // found as far as values near the target lead: on a curve rising one a quality (a distance:
    // falling), with some bumps.
    void belowWalksNearTheTarget_data() {
        QTest::addColumn<double>("least");
        QTest::addColumn<int>("measure");
        QTest::addColumn<Dips>("bumps");
        QTest::addColumn<int>("answer"); // what the search found
        QTest::addColumn<double>("reach");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("measured");
        const int score = int(Measure::Score);
        QTest::newRow("a bump right below")
            << 50.2 << score << Dips{{49, 50.4}} << 51 << 1.0 << 49 << 2;
        QTest::newRow("the bump beyond reach: not walked to")
            << 50.2 << score << Dips{{49, 50.4}} << 51 << 0.1 << 51 << 0;
        QTest::newRow("two bumps down a slope")
            << 50.2 << score << Dips{{49, 50.4}, {47, 50.3}} << 51 << 3.0 << 47 << 4;
        QTest::newRow("a distance below its target further down")
            << 49.8 << int(Measure::Butteraugli) << Dips{{49, 49.7}} << 51 << 1.0 << 49 << 2;
        QTest::newRow("down to quality 0") << 1.5 << score << Dips{{0, 5.0}} << 2 << 1.0 << 0 << 1;
        QTest::newRow("nothing below 0") << -1.0 << score << Dips{} << 0 << 1.0 << 0 << 0;
    }
    void belowWalksNearTheTarget() {
        QFETCH(double, least);
        QFETCH(int, measure);
        QFETCH(Dips, bumps);
        QFETCH(int, answer);
        QFETCH(double, reach);
        QFETCH(int, expected);
        QFETCH(int, measured);
        const Measure kind = Measure(measure);
        const auto value = [&](int q) {
            return bumps.contains(q) ? bumps[q] : kind == Measure::Butteraugli ? 100.0 - q : q;
        };
        std::map<int, double> known{{answer, value(answer)}};
        if (answer > 0) {
            known[answer - 1] = value(answer - 1);
        }
        int count = 0;
        const auto found = LowestMeetingBelow(
            [&](int q) -> std::optional<double> {
                ++count;
                return value(q);
            },
            answer, least, kind, reach, known);
        QCOMPARE(found, std::optional<int>(expected));
        QCOMPARE(count, measured);
        // What it measured is kept for the walk above.
        QCOMPARE(int(known.size()), measured + (answer > 0 ? 2 : 1));
        // Nothing when a measure gives nothing (stopped).
        if (measured > 0) {
            std::map<int, double> searched{{answer, value(answer)},
                                           {answer - 1, value(answer - 1)}};
            QCOMPARE(LowestMeetingBelow([](int) -> std::optional<double> { return std::nullopt; },
                                        answer, least, kind, reach, searched),
                     std::nullopt);
        }
    }
};

QTEST_APPLESS_MAIN(TestQualitySearch)
#include "tst_quality_search.moc"
