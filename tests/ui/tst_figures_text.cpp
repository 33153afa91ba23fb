#include "FiguresText.h"

#include <QtTest>

#include <limits>

Q_DECLARE_METATYPE(QualityFigures)

class TestFiguresText : public QObject {
    Q_OBJECT

private slots:
    void wording_data() {
        QTest::addColumn<QualityFigures>("figures");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("inToolTip");
        const double infinity = std::numeric_limits<double>::infinity();
        QTest::newRow("kilobytes")
            << QualityFigures{60, true, 41234, 600000, 0.839, 33.456, 0.91234}
            << QStringLiteral("41.2 KB · 7% · 0.84 bpp · 33.5 dB · 0.912")
            << QStringList{QStringLiteral("品質 60"), QStringLiteral("41,234 バイト"),
                           QStringLiteral("600,000 バイト"), QStringLiteral("0.839 ビット"),
                           QStringLiteral("0.9123")};
        QTest::newRow("megabytes, larger than the file")
            << QualityFigures{100, true, 2345678, 1000000, 9.5, 48.04, 0.99991}
            << QStringLiteral("2.35 MB · 235% · 9.50 bpp · 48.0 dB · 1.000")
            << QStringList{QStringLiteral("2,345,678 バイト（2.35 MB")};
        QTest::newRow("identical copy")
            << QualityFigures{100, true, 999, 1000, 8, infinity, 1.0}
            << QStringLiteral("1.0 KB · 100% · 8.00 bpp · ∞ dB · 1.000")
            << QStringList{QStringLiteral("PSNR（RGB、白背景に合成した画像と比べて）: ∞ dB")};
        QTest::newRow("empty file size")
            << QualityFigures{50, true, 500, 0, 1, 30, 0.9}
            << QStringLiteral("0.5 KB · – · 1.00 bpp · 30.0 dB · 0.900") << QStringList{};
        QTest::newRow("not encodable")
            << QualityFigures{50, false, 0, 100, 0, 0, 0} << QStringLiteral("JPEG に変換できません")
            << QStringList{QStringLiteral("65535 画素まで")};
    }
    void wording() {
        QFETCH(QualityFigures, figures);
        QFETCH(QString, text);
        QFETCH(QStringList, inToolTip);
        const LabelText label = FiguresText(figures);
        QCOMPARE(label.text, text);
        for (const QString& part : inToolTip) {
            QVERIFY2(label.toolTip.contains(part), qPrintable(label.toolTip));
        }
    }

    void unreadablePicture() {
        QCOMPARE(UnreadablePictureText().text, QStringLiteral("画像を読み込めません"));
        QVERIFY(!UnreadablePictureText().toolTip.isEmpty());
    }
};

QTEST_APPLESS_MAIN(TestFiguresText)
#include "tst_figures_text.moc"
