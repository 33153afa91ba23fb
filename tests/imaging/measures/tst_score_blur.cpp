#include "ScoreBlur.h"

#include <QtTest>

#include <cmath>
#include <random>
#include <vector>

// The score's Gaussian: along rows (several made side by side) and down columns (strips of
// columns stepped on their own).
class TestScoreBlur : public QObject {
    Q_OBJECT

    using Rows = std::vector<std::vector<float>>;

    static Rows Zeros(int count, int width) {
        return Rows(static_cast<size_t>(count), std::vector<float>(static_cast<size_t>(width)));
    }

    static Rows RandomRows(int count, int width, unsigned seed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        Rows rows = Zeros(count, width);
        for (auto& row : rows) {
            for (float& v : row) {
                v = value(random);
            }
        }
        return rows;
    }

    static Rows Across(const Rows& rows) {
        const int width = int(rows.front().size());
        Rows out = Zeros(int(rows.size()), width);
        std::vector<const float*> in;
        std::vector<float*> to;
        for (size_t i = 0; i < rows.size(); ++i) {
            in.push_back(rows[i].data());
            to.push_back(out[i].data());
        }
        BlurAcross(in.data(), int(rows.size()), width, to.data());
        return out;
    }

    // Down the columns of `rows` (a picture, row by row), in strips of `strip` columns, each
    // stepped `run` rows at a time.
    static Rows Down(const Rows& rows, int strip, int run = 1) {
        const int height = int(rows.size()), width = int(rows.front().size());
        Rows out = Zeros(height, width);
        BlurDown down(width);
        for (int from = 0; from < width; from += strip) {
            const int to = std::min(width, from + strip);
            for (int n = -kBlurReach; n < height; n += run) {
                const int count = std::min(run, height - n);
                std::vector<const float*> leaving, entering;
                std::vector<float*> into;
                for (int m = n; m < n + count; ++m) {
                    leaving.push_back(m >= kBlurLeaving ? rows[size_t(m - kBlurLeaving)].data()
                                                        : nullptr);
                    entering.push_back(m + kBlurEntering < height
                                           ? rows[size_t(m + kBlurEntering)].data()
                                           : nullptr);
                    into.push_back(m >= 0 ? out[size_t(m)].data() + from : nullptr);
                }
                down.Steps(n, count, leaving.data(), entering.data(), from, to, into.data());
            }
        }
        return out;
    }

private slots:
    // Rows blurred together are each blurred as if alone, to the bit: however many there are,
    // and however short they are.
    void rowsTogetherAreRowsAlone_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("width");
        for (const int count : {2, 7, 8, 9, 15, 17}) {
            for (const int width : {1, 4, 11, 12, 13, 16, 45, 301}) {
                QTest::addRow("%d rows of %d", count, width) << count << width;
            }
        }
    }
    void rowsTogetherAreRowsAlone() {
        QFETCH(int, count);
        QFETCH(int, width);
        const Rows rows = RandomRows(count, width, unsigned(count * 1000 + width));
        const Rows together = Across(rows);
        for (int i = 0; i < count; ++i) {
            QCOMPARE(together[size_t(i)], Across({rows[size_t(i)]}).front());
        }
    }

    // A single bright value spreads as the Gaussian of sigma 1.5: symmetric, summing to one,
    // of variance 2.25, nothing beyond four places. At the row's ends, what lies outside
    // counts as zero: the same taps, cut off.
    void impulseIsTheGaussian() {
        constexpr int kWidth = 41, kCentre = 20;
        Rows rows = Zeros(3, kWidth);
        rows[0][kCentre] = 1.0f;
        rows[1][0] = 1.0f;
        rows[2][kWidth - 1] = 1.0f;
        const Rows out = Across(rows);
        const std::vector<float>& taps = out[0];
        double sum = 0, variance = 0;
        for (int x = 0; x < kWidth; ++x) {
            const int d = x - kCentre;
            sum += taps[size_t(x)];
            variance += d * d * double(taps[size_t(x)]);
            QVERIFY2(std::abs(taps[size_t(x)] - taps[size_t(kCentre - d)]) < 1e-6f,
                     qPrintable(QString::number(d)));
            if (std::abs(d) > kBlurReach) {
                QVERIFY(std::abs(taps[size_t(x)]) < 1e-6f);
            }
        }
        QVERIFY(std::abs(sum - 1.0) < 1e-5);
        QVERIFY2(std::abs(variance - 2.25) < 1e-3, qPrintable(QString::number(variance)));
        QVERIFY(taps[kCentre] > taps[kCentre + 1] && taps[kCentre + 1] > taps[kCentre + 2]);
        for (int d = 0; d <= kBlurReach; ++d) {
            QVERIFY(std::abs(out[1][size_t(d)] - taps[size_t(kCentre + d)]) < 1e-6f);
            QVERIFY(std::abs(out[2][size_t(kWidth - 1 - d)] - taps[size_t(kCentre - d)]) < 1e-6f);
        }
    }

    // Down the columns it is the same blur as along the rows of the picture turned on its
    // side (up to rounding: the two are made in different orders), whatever strips the
    // columns are stepped in, and however many rows a step takes.
    void downIsAcrossTurned_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("strip");
        QTest::newRow("one strip") << 37 << 29 << 64;
        QTest::newRow("strips of 16") << 70 << 40 << 16;
        QTest::newRow("short columns") << 33 << 3 << 16;
        QTest::newRow("a single row") << 20 << 1 << 32;
        QTest::newRow("strips of 64, wider than 16 columns at a time") << 300 << 23 << 64;
    }
    void downIsAcrossTurned() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, strip);
        const Rows picture = RandomRows(height, width, unsigned(width * height));
        Rows turned = Zeros(width, height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                turned[size_t(x)][size_t(y)] = picture[size_t(y)][size_t(x)];
            }
        }
        const Rows down = Down(picture, strip);
        // Rows stepped several at a time give the same bits as one at a time.
        for (const int run : {2, 3, 4, 7, 64}) {
            QVERIFY2(Down(picture, strip, run) == down, qPrintable(QString::number(run)));
        }
        const Rows across = Across(turned);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                QVERIFY2(std::abs(down[size_t(y)][size_t(x)] - across[size_t(x)][size_t(y)]) <
                             1e-5f,
                         qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestScoreBlur)
#include "tst_score_blur.moc"
