/*
 * Checks how the quality figures are put into words, using plain values and no window. FiguresText
 * turns the figures, the source file's size and the picture's size into label texts, from the
 * longest to the shortest, and a tooltip. FittedLabel then takes such a list and picks the first
 * text that fits the width, after an optional prefix.
 */
#include "FiguresText.h"

#include <QtTest>

#include <limits>

using MaybeFigures = std::optional<QualityFigures>;
// Lets a data column hold figures that may be absent; an empty value stands for a picture that
// JPEG cannot hold.
Q_DECLARE_METATYPE(MaybeFigures)

class TestFiguresText : public QObject {
    Q_OBJECT

private slots:
    void wording_data() {
        QTest::addColumn<MaybeFigures>("figures");
        QTest::addColumn<qint64>("fileBytes");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QStringList>("forms");
        QTest::addColumn<QStringList>("inToolTip");
        const double infinity = std::numeric_limits<double>::infinity();
        // 41234 / 600000 is 6.9 %, shown as 7 %, and 41234 x 8 / (768 x 512) is 0.839 bits per
        // pixel. The shorter forms drop the percentage and bpp first, then the dB, then the last
        // figure. The tooltip keeps more digits.
        QTest::newRow("kilobytes")
            << MaybeFigures(QualityFigures{60, 41234, 33.456, 0.91234}) << qint64(600000)
            << QSize(768, 512)
            << QStringList{QStringLiteral("41.2 KB · 7% · 0.84 bpp · 33.5 dB · 0.912"),
                           QStringLiteral("41.2 KB · 33.5 dB · 0.912"),
                           QStringLiteral("41.2 KB · 0.912"), QStringLiteral("41.2 KB")}
            << QStringList{QStringLiteral("品質 60"), QStringLiteral("41,234 バイト"),
                           QStringLiteral("600,000 バイト"), QStringLiteral("0.839 ビット"),
                           QStringLiteral("0.9123")};
        // From megabytes on there are two decimals. The share of the file may pass 100 %: 2345678
        // / 1000000 gives 235 %.
        QTest::newRow("megabytes, larger than the file")
            << MaybeFigures(QualityFigures{100, 2345678, 48.04, 0.99991}) << qint64(1000000)
            << QSize(1405, 1406)
            << QStringList{QStringLiteral("2.35 MB · 235% · 9.50 bpp · 48.0 dB · 1.000"),
                           QStringLiteral("2.35 MB · 48.0 dB · 1.000"),
                           QStringLiteral("2.35 MB · 1.000"), QStringLiteral("2.35 MB")}
            << QStringList{QStringLiteral("2,345,678 バイト（2.35 MB")};
        // Without any error the PSNR is infinite and needs its own sign. 999 bytes round up to 1.0
        // KB and 99.9 % to 100 %, and 27 x 37 = 999 pixels make exactly 8 bits each.
        QTest::newRow("identical copy")
            << MaybeFigures(QualityFigures{100, 999, infinity, 1.0}) << qint64(1000)
            << QSize(27, 37)
            << QStringList{QStringLiteral("1.0 KB · 100% · 8.00 bpp · ∞ dB · 1.000"),
                           QStringLiteral("1.0 KB · ∞ dB · 1.000"),
                           QStringLiteral("1.0 KB · 1.000"), QStringLiteral("1.0 KB")}
            << QStringList{QStringLiteral("PSNR（RGB、白背景に合成した画像と比べて）: ∞ dB")};
        // A share of 0 bytes cannot be computed, so a dash takes its place and the other figures
        // stay.
        QTest::newRow("empty file size")
            << MaybeFigures(QualityFigures{50, 500, 30, 0.9}) << qint64(0) << QSize(80, 50)
            << QStringList{QStringLiteral("0.5 KB · – · 1.00 bpp · 30.0 dB · 0.900"),
                           QStringLiteral("0.5 KB · 30.0 dB · 0.900"),
                           QStringLiteral("0.5 KB · 0.900"), QStringLiteral("0.5 KB")}
            << QStringList();
        QTest::newRow("not encodable")
            << MaybeFigures() << qint64(100) << QSize(70000, 4)
            << QStringList{QStringLiteral("JPEG に変換できません"), QStringLiteral("JPEG 不可")}
            << QStringList{QStringLiteral("65535 画素まで")};
    }
    void wording() {
        QFETCH(MaybeFigures, figures);
        QFETCH(qint64, fileBytes);
        QFETCH(QSize, picture);
        QFETCH(QStringList, forms);
        QFETCH(QStringList, inToolTip);
        const LabelText label = FiguresText(figures, fileBytes, picture);
        // The forms are compared as a whole list, so their order and number count too, while the
        // tooltip only has to contain the given parts.
        QCOMPARE(label.forms, forms);
        for (const QString& part : inToolTip) {
            QVERIFY2(label.toolTip.contains(part), qPrintable(label.toolTip));
        }
    }

    // One unit of width per character.
    void longestFormThatFits_data() {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("available");
        QTest::addColumn<QString>("shown");
        const QStringList forms{"aaaa · bbbb · cccc", "aaaa · cccc", "aaaa"};
        QTest::newRow("all fits") << QString() << 40 << "aaaa · bbbb · cccc";
        // Four letters three times and two separators of three characters make 18, so 17 already
        // falls back to the next form, which has 11.
        QTest::newRow("exactly") << QString() << 18 << "aaaa · bbbb · cccc";
        QTest::newRow("one less") << QString() << 17 << "aaaa · cccc";
        QTest::newRow("shortest") << QString() << 5 << "aaaa";
        // The ellipsis counts towards the width: two letters and the sign make 3.
        QTest::newRow("cut short") << QString() << 3 << "aa…";
        QTest::newRow("nothing fits at all") << QString() << 0 << "";
        QTest::newRow("prefix and all") << "N →" << 40 << "N → · aaaa · bbbb · cccc";
        // 3 for the prefix, 3 for the separator and 4 for the shortest form make exactly 10; the
        // middle form would need 17.
        QTest::newRow("prefix and the shortest") << "N →" << 10 << "N → · aaaa";
        // The prefix needs 3 and only 2 are available, yet it is not cut; only the figures are
        // left out.
        QTest::newRow("the prefix stays whole") << "N →" << 2 << "N →";
    }
    void longestFormThatFits() {
        QFETCH(QString, prefix);
        QFETCH(int, available);
        QFETCH(QString, shown);
        const QStringList forms{"aaaa · bbbb · cccc", "aaaa · cccc", "aaaa"};
        // The caller supplies the measuring function, so counting characters here keeps the result
        // independent of fonts.
        QCOMPARE(FittedLabel(prefix, forms, available,
                             [](const QString& text) { return int(text.size()); }),
                 shown);
    }
};

QTEST_APPLESS_MAIN(TestFiguresText)
#include "tst_figures_text.moc"
