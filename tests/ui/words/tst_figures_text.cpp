/*
 * Checks the wording of short status texts: the size and quality figures of an encoded picture,
 * the notes put before them, the reasons for a failed write and the note shown after saving. Most
 * tests are table-driven: Qt Test runs a function such as wording once for each row its _data
 * partner adds, and QFETCH finds a value by column name and type, so both must agree between the
 * two. The code under test returns several forms of a text, longest first, and FittedLabel picks
 * among such forms by the width available. No state is shared between the tests.
 */
#include "FiguresText.h"
#include "LabelNotes.h"
#include "ProblemText.h"

#include <QtTest>

#include <cerrno>
#include <limits>

// Lets a ViewNotes travel through a QVariant, which is how a data table holds its cells. The macro
// has to stand outside any class or namespace and after the type's full definition.
Q_DECLARE_METATYPE(ViewNotes)

using MaybeFigures = std::optional<QualityFigures>;
Q_DECLARE_METATYPE(MaybeFigures)

class TestFiguresText : public QObject {
    Q_OBJECT

private slots:
    // The figures are filled in by position: quality, bytes, PSNR, SSIM, then the score, with the
    // remaining measures left empty. Reordering those members would silently shift the values in
    // these rows.
    void wording_data() {
        QTest::addColumn<MaybeFigures>("figures");
        QTest::addColumn<qint64>("fileBytes");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QStringList>("forms");
        QTest::addColumn<QStringList>("inToolTip");
        const double infinity = std::numeric_limits<double>::infinity();
        // 41234 of 600000 bytes is 6.87 %, shown as 7 %. Over 768 x 512 = 393216 pixels, 41234 * 8
        // bits give 0.8389 bits per pixel: two decimals in the label, three in the tool tip.
        QTest::newRow("kilobytes")
            << MaybeFigures(QualityFigures{60, 41234, 33.456, 0.91234, {}, {}, {}, {}})
            << qint64(600000) << QSize(768, 512)
            << QStringList{QStringLiteral(
                               "JPEG 41.2 KB · 元の 7% · 0.84 bpp · PSNR 33.5 dB · SSIM 0.912"),
                           QStringLiteral("41.2 KB · PSNR 33.5 dB · SSIM 0.912"),
                           QStringLiteral("41.2 KB · SSIM 0.912"), QStringLiteral("41.2 KB")}
            << QStringList{QStringLiteral("品質 60"), QStringLiteral("41,234 バイト"),
                           QStringLiteral("600,000 バイト"), QStringLiteral("0.839 ビット"),
                           QStringLiteral("0.9123")};
        // The share of the original is not capped at 100: 2345678 / 1000000 gives 235 %. An SSIM
        // of 0.99991 rounds up to 1.000 even though the copy is not identical.
        QTest::newRow("megabytes, larger than the file")
            << MaybeFigures(QualityFigures{100, 2345678, 48.04, 0.99991, {}, {}, {}, {}})
            << qint64(1000000) << QSize(1405, 1406)
            << QStringList{QStringLiteral(
                               "JPEG 2.35 MB · 元の 235% · 9.50 bpp · PSNR 48.0 dB · SSIM 1.000"),
                           QStringLiteral("2.35 MB · PSNR 48.0 dB · SSIM 1.000"),
                           QStringLiteral("2.35 MB · SSIM 1.000"), QStringLiteral("2.35 MB")}
            << QStringList{QStringLiteral("2,345,678 バイト（2.35 MB")};
        // Infinite PSNR must come out as the sign, not as "inf". 27 x 37 is 999 pixels, so 999
        // bytes make exactly 8.00 bits per pixel, and 99.9 % rounds to 100 %.
        QTest::newRow("identical copy")
            << MaybeFigures(QualityFigures{100, 999, infinity, 1.0, {}, {}, {}, {}}) << qint64(1000)
            << QSize(27, 37)
            << QStringList{QStringLiteral(
                               "JPEG 1.0 KB · 元の 100% · 8.00 bpp · PSNR ∞ dB · SSIM 1.000"),
                           QStringLiteral("1.0 KB · PSNR ∞ dB · SSIM 1.000"),
                           QStringLiteral("1.0 KB · SSIM 1.000"), QStringLiteral("1.0 KB")}
            << QStringList{QStringLiteral("PSNR（RGB、白背景に合成した画像と比べて）: ∞ dB")};
        // With a file size of 0 there is nothing to divide by, so a dash stands in for the
        // percentage. The empty tool tip list means only the forms are compared here.
        QTest::newRow("empty file size")
            << MaybeFigures(QualityFigures{50, 500, 30, 0.9, {}, {}, {}, {}}) << qint64(0)
            << QSize(80, 50)
            << QStringList{QStringLiteral(
                               "JPEG 0.5 KB · 元の – · 1.00 bpp · PSNR 30.0 dB · SSIM 0.900"),
                           QStringLiteral("0.5 KB · PSNR 30.0 dB · SSIM 0.900"),
                           QStringLiteral("0.5 KB · SSIM 0.900"), QStringLiteral("0.5 KB")}
            << QStringList();
        // A score adds a fifth form: SSIM is dropped before the score, and the bare size still
        // comes last.
        QTest::newRow("with the score")
            << MaybeFigures(QualityFigures{60, 41234, 33.456, 0.91234, 71.234, {}, {}, {}})
            << qint64(600000) << QSize(768, 512)
            << QStringList{QStringLiteral("JPEG 41.2 KB · 元の 7% · 0.84 bpp · PSNR 33.5 dB · SSIM "
                                          "0.912 · スコア 71.2"),
                           QStringLiteral("41.2 KB · PSNR 33.5 dB · SSIM 0.912 · スコア 71.2"),
                           QStringLiteral("41.2 KB · SSIM 0.912 · スコア 71.2"),
                           QStringLiteral("41.2 KB · スコア 71.2"), QStringLiteral("41.2 KB")}
            << QStringList{QStringLiteral("SSIMULACRA 2.1"), QStringLiteral("71.23"),
                           QStringLiteral("80: 並べて等倍では見分けられない")};
        // No figures at all: the width of 70000 is above the 65500 limit the tool tip names, and
        // the label gives the refusal in a long and a short form.
        QTest::newRow("not encodable")
            << MaybeFigures() << qint64(100) << QSize(70000, 4)
            << QStringList{QStringLiteral("JPEG に変換できません"), QStringLiteral("JPEG 不可")}
            << QStringList{QStringLiteral("65500 画素まで")};
    }
    void wording() {
        QFETCH(MaybeFigures, figures);
        QFETCH(qint64, fileBytes);
        QFETCH(QSize, picture);
        QFETCH(QStringList, forms);
        QFETCH(QStringList, inToolTip);
        // The forms must match exactly, in number and order, while the tool tip need only contain
        // the listed parts, so its other text can change freely.
        const LabelText label = FiguresText(figures, fileBytes, picture);
        QCOMPARE(label.forms, forms);
        for (const QString& part : inToolTip) {
            QVERIFY2(label.toolTip.contains(part), qPrintable(label.toolTip));
        }
    }

    // One unit of width per character. The figures lose words before the note does; the
    // size stays when no note fits beside it.
    void longestFormThatFits_data() {
        QTest::addColumn<QStringList>("prefixes");
        QTest::addColumn<int>("available");
        QTest::addColumn<QString>("shown");
        const QStringList none, note{"NNNN NNNN", "NN"};
        QTest::newRow("all fits") << none << 40 << "aaaa · bbbb · cccc";
        QTest::newRow("exactly") << none << 18 << "aaaa · bbbb · cccc";
        QTest::newRow("one less") << none << 17 << "aaaa · cccc";
        QTest::newRow("shortest") << none << 5 << "aaaa";
        // The ellipsis counts towards the width: two letters and the sign fill 3. At width 0 not
        // even the sign is left.
        QTest::newRow("cut short") << none << 3 << "aa…";
        QTest::newRow("nothing fits at all") << none << 0 << "";
        QTest::newRow("note and all") << note << 40 << "NNNN NNNN · aaaa · bbbb · cccc";
        QTest::newRow("short note and all") << note << 23 << "NN · aaaa · bbbb · cccc";
        // The long note with the middle form would fit too, at 9 + 3 + 11 = 23, but the short note
        // with the full figures wins. The long note with the full figures needs 9 + 3 + 18 = 30.
        QTest::newRow("all words before the long note") << note << 24 << "NN · aaaa · bbbb · cccc";
        QTest::newRow("short note and the shortest") << note << 9 << "NN · aaaa";
        // "aaaa" alone would fit in 8, yet the note stays and the size is cut: 2 + 3 + 3 = 8.
        QTest::newRow("the note kept, the size cut short") << note << 8 << "NN · aa…";
        QTest::newRow("the note cut short") << note << 3 << "NN…";
    }
    void longestFormThatFits() {
        QFETCH(QStringList, prefixes);
        QFETCH(int, available);
        QFETCH(QString, shown);
        const QStringList forms{"aaaa · bbbb · cccc", "aaaa · cccc", "aaaa"};
        // FittedLabel takes its measuring function as an argument, so counting characters here
        // keeps the expected results independent of fonts.
        const auto width = [](const QString& text) { return int(text.size()); };
        // With no forms the width plays no part: even at 40 the short note is expected. For an
        // empty prefix list, value(-1) yields an empty string instead of failing.
        QCOMPARE(FittedLabel(prefixes, forms, available, width), shown);
        // Without figures (a reason shown instead), the shortest note.
        QCOMPARE(FittedLabel(prefixes, {}, available, width), prefixes.value(prefixes.size() - 1));
    }

    // The notes before the figures, longest first; the settings are left out of the tiniest.
    void notesOfTheView_data() {
        QTest::addColumn<ViewNotes>("view");
        QTest::addColumn<QStringList>("prefixes");
        QTest::addColumn<int>("toolTipNotes");
        ViewNotes deleted;
        deleted.fileDeleted = true;
        deleted.settings = "4:4:4";
        ViewNotes outside;
        outside.copyOutside = true;
        outside.zoom = 2; // not told while the copy is outside
        ViewNotes inspecting;
        // 2.004 is shown as 200 %, so the zoom is rounded to a whole percentage.
        inspecting.zoom = 2.004;
        inspecting.worstTileScore = 71.24;
        inspecting.differenceGain = 4;
        // The difference gain of 4 stays set in this copy, yet the expected text leaves it out:
        // while the original is shown, only the zoom and the original's own note appear.
        ViewNotes original = inspecting;
        original.original = true;
        original.worstTileScore.reset();
        ViewNotes settings;
        settings.settings = "4:4:4";
        QTest::newRow("deleted, with settings")
            << deleted
            << QStringList{"ファイルが削除されました · 4:4:4", "削除済み · 4:4:4", "削除"} << 1;
        QTest::newRow("copy outside")
            << outside << QStringList{"JPEG は枠外 → F で並べる", "枠外 → F", "枠外F"} << 1;
        QTest::newRow("inspecting the difference")
            << inspecting
            << QStringList{"200 % · 最悪の所 スコア 71.2 · 差分 ×4", "200 % · 最悪 71.2 · 差分 ×4"}
            << 0;
        QTest::newRow("the original held") << original << QStringList{"200 % · 元画像"} << 0;
        QTest::newRow("settings alone") << settings << QStringList{"4:4:4"} << 0;
        // A default ViewNotes gives an empty list, not a list with an empty string, so no
        // separator is put before the figures.
        QTest::newRow("nothing to tell") << ViewNotes{} << QStringList{} << 0;
    }
    void notesOfTheView() {
        QFETCH(ViewNotes, view);
        QFETCH(QStringList, prefixes);
        QFETCH(int, toolTipNotes);
        const LabelNotes notes = NotesOf(view);
        QCOMPARE(notes.prefixes, prefixes);
        // Only the number of tool tip notes is checked, not their wording.
        QCOMPARE(notes.toolTipNotes.size(), toolTipNotes);
    }

    // The system's reasons for a failed write, in the window's language.
    void systemErrorsInJapanese_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("words");
        QTest::newRow("ENOSPC") << ENOSPC << QStringLiteral("ディスクがいっぱいです");
        QTest::newRow("EDQUOT") << EDQUOT << QStringLiteral("ディスクの使用量の上限に達しました");
        QTest::newRow("EROFS") << EROFS << QStringLiteral("読み取り専用のファイルシステムです");
        QTest::newRow("EACCES") << EACCES << QStringLiteral("書き込みが許されていません");
        // A code without a phrase of its own falls back to its number. The expected text is built
        // from EXDEV because errno values differ between platforms.
        QTest::newRow("unnamed") << EXDEV << QStringLiteral("システムのエラー番号 %1").arg(EXDEV);
    }
    void systemErrorsInJapanese() {
        QFETCH(int, error);
        QFETCH(QString, words);
        QCOMPARE(SystemErrorText(error), words);
    }

    void savedNoteNamesFileAndSize() {
        QCOMPARE(SavedForms("photo-q75.jpg", 271934).first(),
                 QStringLiteral("保存しました: photo-q75.jpg（271.9 KB）"));
        // The shorter forms may drop the file name, but each must keep the size and the word for
        // saving. 2719340 bytes also moves the unit from KB to MB.
        for (const QString& form : SavedForms("photo-q75.jpg", 2719340)) {
            QVERIFY2(form.contains("2.72 MB") && form.contains(QStringLiteral("保存")),
                     qPrintable(form));
        }
    }
};

// Runs without creating an application object, so what is tested here must not need fonts, widgets
// or an event loop. The moc output is included below because the Q_OBJECT class is defined in this
// source file.
QTEST_APPLESS_MAIN(TestFiguresText)
#include "tst_figures_text.moc"
