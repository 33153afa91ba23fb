#include "FileNames.h"
#include "PerceptualScore.h"
#include "PictureFiles.h"
#include "ProblemWords.h"
#include "ProgramRun.h"
#include "QualityFigures.h"
#include "ReadProblemCases.h"
#include "TestPictures.h"
#include "WorkerPools.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QtTest>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

// The command line as a script uses it: no display, CSV and answers on stdout, exit codes.
class TestCommandLine : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString picture_;
    QString ppm_;

    using Result = ProgramResult;
    static Result Program(const QStringList& arguments) { return RunProgram(PROGRAM, arguments); }
    qint64 CjpegSize(int quality, const QStringList& switches = {}) {
        QProcess cjpeg;
        cjpeg.start("cjpeg", QStringList{"-baseline", "-quality", QString::number(quality)} +
                                 switches + QStringList{ppm_});
        cjpeg.waitForFinished(60000);
        return cjpeg.readAllStandardOutput().size();
    }

private slots:
    void initTestCase() {
        picture_ = dir_.filePath("small, photo.png"); // a comma, to be quoted in the CSV
        const QImage photo = LoadPicture(KodakPhoto(1)).copy(100, 100, 150, 101);
        QVERIFY(photo.save(picture_));
        ppm_ = dir_.filePath("small.ppm");
        QVERIFY(photo.convertToFormat(QImage::Format_RGB888).save(ppm_));
    }

    void curveRowsAreTheLibrarysSizes_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("switches");
        QTest::newRow("defaults") << QStringList{} << QStringList{};
        QTest::newRow("4:4:4, optimised") << QStringList{"--subsampling", "444", "--optimize"}
                                          << QStringList{"-sample", "1x1", "-optimize"};
        QTest::newRow("grey, progressive") << QStringList{"--subsampling", "gray", "--progressive"}
                                           << QStringList{"-grayscale", "-progressive"};
    }
    void curveRowsAreTheLibrarysSizes() {
        QFETCH(QStringList, options);
        QFETCH(QStringList, switches);
        const Result result = Program(QStringList{"--curve"} + options + QStringList{picture_});
        QCOMPARE(result.code, 0);
        const QList<QByteArray> lines = result.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 102);
        QCOMPARE(lines[0], QByteArray("file,quality,bytes,bpp,psnr_db,ssim,ssimulacra2"));
        for (int quality : {0, 1, 25, 50, 75, 99, 100}) {
            const QByteArray& row = lines[1 + quality];
            const QByteArray quoted = '"' + picture_.toUtf8() + '"';
            QVERIFY2(row.startsWith(quoted + ',' + QByteArray::number(quality) + ','), row);
            const QList<QByteArray> fields = row.mid(quoted.size() + 1).split(',');
            QCOMPARE(fields[1].toLongLong(), CjpegSize(quality, switches));
            QCOMPARE(fields[2].toDouble(),
                     std::round(8e4 * fields[1].toDouble() / (150 * 101)) / 1e4);
            QVERIFY(fields[3].toDouble() > 10 && fields[4].toDouble() > 0.1);
            QVERIFY(fields[5].toDouble() > -100 && fields[5].toDouble() <= 100);
        }
        // The score grows from the worst quality to the best.
        QVERIFY(lines[1].split(',').last().toDouble() < lines[101].split(',').last().toDouble());
    }

    // Any picture against another: the score, PSNR, SSIM and Butteraugli's maximum and 3-norm on
    // one line; a picture against itself scores 100 at a distance of 0.
    void compareScoresAnyPicture() {
        const QString copy = dir_.filePath("other.jpg");
        QVERIFY(LoadPicture(picture_).save(copy, "JPEG", 30));
        const Result result = Program({"--compare", picture_, copy});
        QCOMPARE(result.code, 0);
        const QList<QByteArray> numbers = result.out.trimmed().split(' ');
        QCOMPARE(numbers.size(), 5);
        const auto expected = ComputePerceptualScore(
            LoadPicture(picture_), LoadPicture(copy).convertToFormat(QImage::Format_RGB32),
            GeneralPool());
        QVERIFY(expected);
        QCOMPARE(numbers[0].toDouble(), std::round(expected->score * 1e4) / 1e4);
        QVERIFY(numbers[1].toDouble() > 20 && numbers[2].toDouble() > 0.5);
        QVERIFY(numbers[3].toDouble() > numbers[4].toDouble() && numbers[4].toDouble() > 0);
        QCOMPARE(Program({"--compare", picture_, picture_}).out,
                 QByteArray("100.0000 inf 1.000000 0.000000 0.000000\n"));
        const Result sizes = Program({"--compare", picture_, KodakPhoto(4)});
        QCOMPARE(sizes.code, 1);
        QVERIFY2(sizes.err.contains("same size"), sizes.err);
    }

    // The lowest quality whose score reaches the target, checked against the curve's own
    // scores; none reaches 100.5.
    void targetScoreAgainstTheCurve() {
        const Result curve = Program({"--curve", picture_});
        QCOMPARE(curve.code, 0);
        const QList<QByteArray> lines = curve.out.trimmed().split('\n');
        const Result result = Program({"--target-score", "75", picture_});
        QCOMPARE(result.code, 0);
        const int chosen = result.out.trimmed().toInt();
        for (int quality = 0; quality <= 100; ++quality) {
            const double score = lines[1 + quality].split(',').last().toDouble();
            if (quality < chosen) {
                QVERIFY2(score < 75, qPrintable(QString::number(quality)));
            }
        }
        QVERIFY(lines[1 + chosen].split(',').last().toDouble() >= 75);
        const Result none = Program({"--target-score", "100", picture_});
        QCOMPARE(none.code, 1);
        QVERIFY2(none.err.contains("the highest is"), none.err);

        // The worst tile is no better than the whole: its target asks for a quality at least
        // as high.
        const Result tile = Program({"--target-worst-tile", "75", picture_});
        QCOMPARE(tile.code, 0);
        QVERIFY(tile.out.trimmed().toInt() >= chosen);
    }

    // Where the score dips back below the target above the answer, stderr and the JSON say at
    // which qualities, as the curve has them. This small crop's curve dips at several: each
    // target lies halfway down one of its falls.
    void targetSaysWhereTheScoreFallsShortAgain() {
        const QList<QByteArray> lines = Program({"--curve", picture_}).out.trimmed().split('\n');
        QCOMPARE(lines.size(), 102);
        std::vector<double> scores;
        for (int quality = 0; quality <= 100; ++quality) {
            scores.push_back(lines[1 + quality].split(',').last().toDouble());
        }
        int said = 0;
        for (int dip = 50; dip < 100; ++dip) {
            if (scores[size_t(dip)] <= scores[size_t(dip) + 1]) {
                continue;
            }
            const double target = (scores[size_t(dip)] + scores[size_t(dip) + 1]) / 2;
            const QString value = QString::number(target, 'f', 6);
            const Result json = Program({"--target-score", value, "--json", picture_});
            QCOMPARE(json.code, 0);
            const QJsonObject record = QJsonDocument::fromJson(json.out).object();
            const int answer = record["quality"].toInt();
            QVERIFY(scores[size_t(answer)] >= target && scores[size_t(answer) - 1] < target);
            QStringList expected;
            QJsonArray expectedJson;
            for (int quality = answer + 1; quality <= 100; ++quality) {
                if (scores[size_t(quality)] < target) {
                    expected << QString::number(quality);
                    expectedJson.append(quality);
                }
            }
            QCOMPARE(record["falls_short_above"].toArray(), expectedJson);
            if (expected.isEmpty()) {
                QVERIFY2(json.err.isEmpty(), json.err);
                continue;
            }
            ++said;
            QVERIFY2(json.err.contains(
                         QStringLiteral("quality %1 reaches the target, but the score falls below ")
                             .arg(answer)
                             .toUtf8()),
                     json.err);
            QVERIFY2(json.err.trimmed().endsWith(expected.join(", ").toUtf8()), json.err);
        }
        QVERIFY(said > 0);
    }

    // Judged on a display half the picture's width: the curve's figures are those --compare
    // gives the file of that quality on the same display, nearer than at its own pixels, and a
    // target asks for less quality than there.
    void displayWidthJudgesEveryWay() {
        const QStringList display{"--display-width", "75"};
        // The figures of a curve's row after its quoted file name: quality, bytes, bpp, PSNR,
        // SSIM, score.
        const auto figures = [this](const QStringList& arguments, int quality) {
            const Result curve = Program(QStringList{"--curve", picture_} + arguments);
            const QByteArray row = curve.out.trimmed().split('\n').value(1 + quality);
            return row.mid(picture_.toUtf8().size() + 3).split(',');
        };
        const QList<QByteArray> seenRow = figures(display, 40), ownRow = figures({}, 40);
        QCOMPARE(seenRow.size(), 6);
        const QString file = dir_.filePath("q40.jpg");
        QCOMPARE(Program({"--quality", "40", "--output", file, picture_}).code, 0);
        const QList<QByteArray> compared =
            Program(QStringList{"--compare", picture_, file} + display).out.trimmed().split(' ');
        QCOMPARE(seenRow[5].toDouble(), compared[0].toDouble()); // score
        QCOMPARE(seenRow[3].toDouble(), compared[1].toDouble()); // PSNR
        QCOMPARE(seenRow[4].toDouble(), compared[2].toDouble()); // SSIM
        QCOMPARE(seenRow[1], ownRow[1]);                         // the same file
        const QString folder = dir_.filePath("seen");
        const Result batch =
            Program(QStringList{"--quality", "40", "--output-dir", folder, picture_} + display);
        QCOMPARE(batch.code, 0);
        QVERIFY2(batch.out.contains(',' + compared[0] + ",ok,"), batch.out);
        QVERIFY(seenRow[3].toDouble() > ownRow[3].toDouble() + 3); // averaged, the error is less
        // (At 75 px the score has only three scales to pool, and reads low: the target is
        // looked for on a display of 120.)
        const QStringList wider{"--display-width", "120"};
        const int seen =
            Program(QStringList{"--target-score", "80", picture_} + wider).out.trimmed().toInt();
        const int full = Program({"--target-score", "80", picture_}).out.trimmed().toInt();
        QVERIFY2(seen > 0 && seen < full, qPrintable(QStringLiteral("%1, %2").arg(seen).arg(full)));
        const Result json =
            Program(QStringList{"--target-score", "80", "--json", picture_} + wider);
        QVERIFY2(json.out.contains("\"display_width\":120"), json.out);
        QCOMPARE(Program({"--display-width", "0", "--curve", picture_}).code, 2);
    }

    // --smallest: a file that reaches the target as decoded, no larger than the standard
    // settings' answer, that the library reads without a warning; what it chose said. With a
    // size, the best look within it.
    void smallestReachesTheTargetInFewerBytes() {
        const QString smallest = dir_.filePath("smallest.jpg"), plain = dir_.filePath("plain.jpg");
        const Result chosen =
            Program({"--smallest", "--target-score", "75", "--output", smallest, picture_});
        QCOMPARE(chosen.code, 0);
        QVERIFY2(chosen.out.contains(" · tables ") && chosen.out.contains(" · q ") &&
                     chosen.out.contains(" KB, ") && chosen.out.contains("against 4:2:0 at q "),
                 chosen.out);
        QCOMPARE(Program({"--target-score", "75", "--output", plain, picture_}).code, 0);
        ReadProblem problem;
        const QImage decoded = LoadPicture(smallest, nullptr, &problem);
        QCOMPARE(problem.kind, ReadProblem::Kind::None);
        const auto score = ComputePerceptualScore(
            LoadPicture(picture_), decoded.convertToFormat(QImage::Format_RGB32), GeneralPool());
        QVERIFY(score && score->score >= 75);
        QVERIFY(QFileInfo(smallest).size() <= QFileInfo(plain).size());
        // The JSON says the same: its bytes are the file's.
        const Result json = Program({"--smallest", "--target-score", "75", "--json", picture_});
        QCOMPARE(json.code, 0);
        const QJsonObject record = QJsonDocument::fromJson(json.out).object();
        QCOMPARE(record["bytes"].toInteger(), QFileInfo(smallest).size());
        QCOMPARE(record["standard_bytes"].toInteger(), QFileInfo(plain).size());
        QVERIFY(record["saving_percent"].toDouble() <= 0);
        // In a batch each file makes its own choice, said in a last column.
        const Result batch = Program({"--smallest", "--target-score", "75", "--output-dir",
                                      dir_.filePath("smallest-batch"), picture_});
        QCOMPARE(batch.code, 0);
        const QList<QByteArray> rows = batch.out.trimmed().split('\n');
        QVERIFY2(rows[0].endsWith(",settings"), rows[0]);
        const QJsonObject chosenSettings = record["settings"].toObject();
        QByteArray settings = chosenSettings["subsampling"].toString().toUtf8();
        settings += chosenSettings["optimize"].toBool() ? " optimize" : "";
        settings += chosenSettings["progressive"].toBool() ? " progressive" : "";
        settings += ' ' + record["tables"].toString().toUtf8();
        if (record["chroma_quality"].toInteger() != record["quality"].toInteger()) {
            settings += " chroma-q=" + QByteArray::number(record["chroma_quality"].toInteger());
        }
        settings += record["trellis"].toBool() ? " trellis" : "";
        QVERIFY2(rows[1].endsWith(',' + settings) &&
                     rows[1].contains(',' + QByteArray::number(QFileInfo(smallest).size()) + ','),
                 rows[1]);
        // Within a size: the best score of any setting, no worse than the settings given in the
        // same size, the file within it; none fits in 100 bytes.
        const qint64 limit = QFileInfo(plain).size();
        const QString within = dir_.filePath("within.jpg");
        const Result sized = Program({"--smallest", "--target-size", QString::number(limit),
                                      "--json", "--output", within, picture_});
        QCOMPARE(sized.code, 0);
        const QJsonObject best = QJsonDocument::fromJson(sized.out).object();
        QVERIFY(QFileInfo(within).size() <= limit);
        QCOMPARE(best["bytes"].toInteger(), QFileInfo(within).size());
        QVERIFY2(best["ssimulacra2"].toDouble() >= best["standard_ssimulacra2"].toDouble() &&
                     best["standard_ssimulacra2"].toDouble() > 0,
                 sized.out);
        QCOMPARE(Program({"--smallest", "--target-size", "100", picture_}).code, 1);
        QCOMPARE(Program({"--smallest", "--target-score", "100", picture_}).code, 1);
    }

    // A picture whose tiles differ (one flat, one a photo): the lowest quality whose worst tile
    // reaches the target, against each quality's own figures.
    void targetWorstTileAgainstTheTiles() {
        QImage picture(2 * kScoreTile, kScoreTile, QImage::Format_RGB32);
        picture.fill(qRgb(120, 130, 140));
        QPainter(&picture).drawImage(kScoreTile, 0, LoadPicture(KodakPhoto(1)));
        const QString path = dir_.filePath("tiles.png");
        QVERIFY(picture.save(path));
        const Result tile = Program({"--target-worst-tile", "70", path});
        QCOMPARE(tile.code, 0);
        const int chosen = tile.out.trimmed().toInt();
        for (int quality = 0; quality <= chosen; ++quality) {
            const auto figures =
                ComputeQualityFigures(picture, quality, GeneralPool(), {}, {}, {}, true);
            QVERIFY(figures && figures->worstTile);
            QVERIFY2((*figures->worstTile >= 70) == (quality == chosen),
                     qPrintable(QString::number(quality)));
        }
        const Result none = Program({"--target-worst-tile", "100", path});
        QCOMPARE(none.code, 1);
        QVERIFY2(none.err.contains("the highest is") && !none.err.contains("nan"), none.err);
    }

    void targetsAnswerWithAQuality() {
        // The size target with the default settings and with the costliest, against cjpeg.
        const std::pair<QStringList, QStringList> settings[] = {
            {{}, {}},
            {{"--subsampling", "444", "--optimize", "--progressive"},
             {"-sample", "1x1", "-optimize", "-progressive"}}};
        for (const auto& [options, switches] : settings) {
            const Result bySize = Program(options + QStringList{"--target-size", "3K", picture_});
            QCOMPARE(bySize.code, 0);
            const int quality = bySize.out.trimmed().toInt();
            QVERIFY(CjpegSize(quality, switches) <= 3000);
            for (int higher = quality + 1; higher <= 100; ++higher) {
                QVERIFY2(CjpegSize(higher, switches) > 3000, qPrintable(QString::number(higher)));
            }
        }
        const QString out = dir_.filePath("target.jpg");
        const Result bySsim = Program({"--target-ssim", "0.9", "--output", out, picture_});
        QCOMPARE(bySsim.code, 0);
        QCOMPARE(QFileInfo(out).size(), CjpegSize(bySsim.out.trimmed().toInt()));
        QCOMPARE(Program({"--target-size", "10", picture_}).code, 1); // nothing that small
    }

    // --lossless writes jpegtran's bytes; only JPEG files are taken.
    void losslessIsJpegtran() {
        const QString source = dir_.filePath("source.jpg");
        QVERIFY(LoadPicture(picture_).save(source, "JPEG", 80));
        const QString out = dir_.filePath("lossless.jpg");
        QCOMPARE(Program({"--lossless", "--progressive", "--output", out, source}).code, 0);
        QProcess jpegtran;
        jpegtran.start("jpegtran", {"-copy", "none", "-optimize", "-progressive", source});
        QVERIFY(jpegtran.waitForFinished(60000));
        QFile written(out);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), jpegtran.readAllStandardOutput());
        const Result png = Program({"--lossless", "--output", out, picture_});
        QCOMPARE(png.code, 1);
        QVERIFY2(png.err.contains("JPEG files only"), png.err);
        QCOMPARE(Program({"--lossless", source}).code, 2);
        // A frame larger than any picture read is refused, as reading it would be.
        const Result bomb =
            Program({"--lossless", "--output", out, Fixture("bomb_jpeg_sof_65500x65500.jpg")});
        QCOMPARE(bomb.code, 1);
        QVERIFY2(bomb.err.contains("bomb_jpeg_sof_65500x65500.jpg: too large: 65500 x 65500"),
                 bomb.err);
    }

    // The batch form: folders walked, the structure kept under --output-dir, each output the
    // library's bytes, a failing file a row of its own, --skip-larger, --suffix beside.
    // --lossless words its sources' problems as the other paths do.
    void losslessSaysWhy_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("damaged JPEG: recoded, with a warning")
            << Fixture("truncated_jpeg_scan10pct.jpg") << 0
            << QByteArray("warning: damaged (Premature end of JPEG file)");
        QTest::newRow("a PNG") << Fixture("png_1x1.png") << 1
                               << QByteArray("a PNG picture; --lossless recodes JPEG files only");
        QTest::newRow("no picture")
            << Fixture("text_renamed.png") << 1 << QByteArray("not a picture (none of");
        QTest::newRow("too large") << Fixture("bomb_jpeg_sof_65500x65500.jpg") << 1
                                   << QByteArray("too large: 65500 x 65500 pixels");
    }
    void losslessSaysWhy() {
        QFETCH(QString, source);
        QFETCH(int, code);
        QFETCH(QByteArray, said);
        const Result result =
            Program({"--lossless", "--output", dir_.filePath("lossless.jpg"), source});
        QCOMPARE(result.code, code);
        QCOMPARE(result.err.count('\n'), 1);
        QVERIFY2(result.err.startsWith("jpeg-quality: " + source.toLocal8Bit() + ": " + said),
                 result.err);
    }

    void batchOfFolders() {
        const QDir root(dir_.filePath("batch"));
        QVERIFY(root.mkpath("in/sub"));
        QVERIFY(QFile::copy(picture_, root.filePath("in/a.png")));
        QVERIFY(QFile::copy(picture_, root.filePath("in/sub/b.png")));
        QVERIFY(QFile::copy(Fixture("text_renamed.png"), root.filePath("in/sub/broken.png")));
        QVERIFY(LoadPicture(picture_).save(root.filePath("in/tiny.jpg"), "JPEG", 20));
        const Result result =
            Program({"--quality", "40", "--output-dir", root.filePath("out"), "--recursive",
                     "--skip-larger", "-j", "2", root.filePath("in")});
        QCOMPARE(result.code, 1); // the broken file
        QList<QByteArray> lines = result.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0], QByteArray("file,output,quality,bytes_in,bytes_out,ssimulacra2,status,"
                                      "source_quality"));
        // Each row as its file is done: in the order found once sorted by file.
        std::sort(lines.begin() + 1, lines.end());
        QVERIFY2(lines[1].startsWith(root.filePath("in/a.png").toUtf8() + ',' +
                                     root.filePath("out/a.jpg").toUtf8() + ",40,"),
                 lines[1]);
        QVERIFY2(lines[1].endsWith(",ok,"), lines[1]);
        // Its score is the curve's at that quality: the file, held as the batch holds it, is
        // coded and scored as any other way does.
        QByteArray curveScore;
        for (const QByteArray& row :
             Program({"--curve", root.filePath("in/a.png")}).out.split('\n')) {
            if (const QList<QByteArray> fields = row.split(','); fields.value(1) == "40") {
                curveScore = fields.last();
            }
        }
        QVERIFY(!curveScore.isEmpty());
        QCOMPARE(lines[1].split(',').value(5), curveScore);
        QVERIFY2(lines[2].contains("out/sub/b.jpg") && lines[2].endsWith(",ok,"), lines[2]);
        QVERIFY2(lines[3].contains("broken.png") && lines[3].contains("not a picture"), lines[3]);
        // A JPEG source's own quality last: Qt's writer uses the library's tables.
        QVERIFY2(lines[4].contains("tiny.jpg") && lines[4].contains("skipped") &&
                     lines[4].endsWith(",20"),
                 lines[4]);
        QFile written(root.filePath("out/sub/b.jpg"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.size(), CjpegSize(40));
        QVERIFY(!QFile::exists(root.filePath("out/tiny.jpg")));
        QVERIFY(!QFile::exists(root.filePath("out/sub/broken.jpg")));

        const Result beside =
            Program({"--quality", "40", "--suffix", "-web", root.filePath("in/a.png")});
        QCOMPARE(beside.code, 0);
        QVERIFY(QFile::exists(root.filePath("in/a-web.jpg")));
        QCOMPARE(Program({"--quality", "40", "--suffix", "-w", "--output-dir", "x", picture_}).code,
                 2);
        QCOMPARE(Program({"--curve", "--suffix", "-w", picture_}).code, 2);
        // Without --skip-larger a file larger than its source is written, and its row says so.
        const Result larger =
            Program({"--quality", "40", "--suffix", "-big", root.filePath("in/tiny.jpg")});
        QCOMPARE(larger.code, 0);
        QVERIFY2(larger.out.contains("\"ok, larger than the source\""), larger.out);
        QVERIFY(!beside.out.contains("larger"));
    }

    // Every description in --help starts in the same column: after a usage line's gap, or
    // alone on a line of its own.
    void helpIsInColumns() {
        const Result help = Program({"--help"});
        QCOMPARE(help.code, 0);
        const auto firstWordAfter = [](const QByteArray& line, qsizetype from) {
            qsizetype at = from;
            while (at < line.size() && line[at] == ' ') {
                ++at;
            }
            return at;
        };
        QList<qsizetype> columns;
        for (const QByteArray& line : help.out.split('\n')) {
            if (line.startsWith("  jpeg-quality ") || line.startsWith("               [")) {
                const qsizetype gap = line.indexOf("  ", firstWordAfter(line, 0));
                if (gap > 0) {
                    columns << firstWordAfter(line, gap);
                }
            } else if (line.startsWith(QByteArray(20, ' '))) {
                columns << firstWordAfter(line, 0);
            }
        }
        QVERIFY(columns.size() > 10);
        for (const qsizetype column : columns) {
            QCOMPARE(column, columns.first());
        }
    }

    // Two pictures that would write one file: the first in the batch's order writes it, the
    // other's row says why it wrote nothing; never two rows for one file.
    void batchOutputsAreClaimedOnce() {
        const QDir root(dir_.filePath("claims"));
        QVERIFY(root.mkpath("."));
        const QImage picture = LoadPicture(picture_);
        QVERIFY(picture.save(root.filePath("photo.png")));
        QVERIFY(picture.save(root.filePath("photo.bmp")));
        const Result result = Program({"--quality", "40", "--suffix", "-web", root.path()});
        QCOMPARE(result.code, 1);
        QList<QByteArray> lines = result.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        std::sort(lines.begin() + 1, lines.end()); // each row as its file is done
        QVERIFY2(lines[1].contains("photo.bmp") && lines[1].contains(",ok,"), lines[1]);
        QVERIFY2(lines[2].contains("photo.png") &&
                     lines[2].contains("an earlier file of this batch has this output"),
                 lines[2]);
        QCOMPARE(root.entryList({"*.jpg"}), QStringList{"photo-web.jpg"});
    }

    // A run never reads what it or an earlier run wrote: run again, the outputs beside their
    // sources, or in an output folder inside the source one, are left out with a row each.
    void batchLeavesItsOwnOutputsOut_data() {
        QTest::addColumn<QStringList>("outputs"); // the batch's output switches, "DIR" in it
        QTest::addColumn<QStringList>("written"); // under the source folder after two runs
        QTest::newRow("suffix") << QStringList{"--suffix", "-web"}
                                << QStringList{"a-web.jpg", "a.png", "sub/b-web.jpg", "sub/b.png"};
        QTest::newRow("output folder inside the source")
            << QStringList{"--output-dir", "DIR/o"}
            << QStringList{"a.png", "o/a.jpg", "o/sub/b.jpg", "sub/b.png"};
    }
    void batchLeavesItsOwnOutputsOut() {
        QFETCH(QStringList, outputs);
        QFETCH(QStringList, written);
        QTemporaryDir dir;
        const QDir root(dir.path());
        QVERIFY(root.mkpath("sub"));
        QVERIFY(QFile::copy(picture_, root.filePath("a.png")));
        QVERIFY(QFile::copy(picture_, root.filePath("sub/b.png")));
        outputs.replaceInStrings("DIR", root.path());
        const QStringList arguments =
            QStringList{"--quality", "40", "--recursive"} + outputs + QStringList{root.path()};
        QCOMPARE(Program(arguments).code, 0);
        const Result again = Program(QStringList{"--overwrite"} + arguments);
        QCOMPARE(again.code, 0);
        QCOMPARE(again.out.count("left out: a file of this batch's naming"), 2);
        QStringList found;
        QDirIterator files(root.path(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            found << root.relativeFilePath(files.next());
        }
        found.sort();
        QCOMPARE(found, written);
    }

    // A file that was there before the run is replaced only with --overwrite.
    void batchReplacesOnlyWithOverwrite() {
        QTemporaryDir dir;
        const QDir root(dir.path());
        QVERIFY(QFile::copy(picture_, root.filePath("a.png")));
        QVERIFY(QFile::copy(picture_, root.filePath("b.png")));
        {
            QFile mine(root.filePath("a-web.jpg"));
            QVERIFY(mine.open(QIODevice::WriteOnly) && mine.write("mine") == 4);
        }
        const QStringList arguments{"--quality", "40", "--suffix", "-web", root.path()};
        const Result kept = Program(arguments);
        QCOMPARE(kept.code, 1);
        QVERIFY2(kept.out.contains("a-web.jpg,,") &&
                     kept.out.contains("not written: a file is there already (--overwrite"),
                 kept.out);
        QCOMPARE(QFileInfo(root.filePath("a-web.jpg")).size(), 4);
        QVERIFY(QFileInfo(root.filePath("b-web.jpg")).size() > 4);

        const Result replaced = Program(QStringList{"--overwrite"} + arguments);
        QCOMPARE(replaced.code, 0);
        QCOMPARE(replaced.out.count(",ok,"), 2);
        QCOMPARE(QFileInfo(root.filePath("a-web.jpg")).size(), CjpegSize(40));
    }

    // SIGTERM in the middle of a batch: the files not yet written are dropped whole, and every
    // file there has its row, written as the file was.
    void stoppedBatchLeavesAWholeRecord() {
        QTemporaryDir dir;
        const QDir root(dir.path());
        QVERIFY(root.mkpath("in"));
        for (int i = 0; i < 16; ++i) {
            QVERIFY(QFile::copy(KodakPhoto(1), root.filePath(QStringLiteral("in/p%1.png").arg(i))));
        }
        QProcess program;
        program.start(PROGRAM, {"--target-score", "70", "--output-dir", root.filePath("out"), "-j",
                                "2", root.filePath("in")});
        QVERIFY(program.waitForStarted());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += program.readAllStandardOutput()).count('\n') >= 2, 60000);
        program.terminate(); // SIGTERM
        QVERIFY(program.waitForFinished(30000));
        out += program.readAllStandardOutput();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 128 + 15);
        const QList<QByteArray> rows = out.trimmed().split('\n').mid(1);
        QCOMPARE(rows.size(), 16);
        const qsizetype written = std::count_if(
            rows.begin(), rows.end(), [](const QByteArray& row) { return row.contains(",ok,"); });
        QVERIFY(written < 16);
        QCOMPARE(QDir(root.filePath("out")).entryList({"*.jpg"}).size(), written);
        QCOMPARE(QDir(root.filePath("out")).entryList(QDir::Files).size(), written); // no parts
    }

    // Whatever a folder holds under a picture's name has a row: a FIFO is never opened, and a
    // link to nothing says so.
    void batchGivesEveryNameARow() {
        QTemporaryDir dir;
        const QDir root(dir.path());
        QVERIFY(QFile::copy(picture_, root.filePath("a.png")));
        QCOMPARE(::mkfifo(QFile::encodeName(root.filePath("pipe.png")).constData(), 0600), 0);
        QVERIFY(QFile::link(root.filePath("loop2.png"), root.filePath("loop1.png")));
        QVERIFY(QFile::link(root.filePath("loop1.png"), root.filePath("loop2.png")));
        QVERIFY(QFile::link(root.filePath("gone.png"), root.filePath("dangling.png")));
        const Result result = Program({"--quality", "40", "--suffix", "-w", root.path()});
        QCOMPARE(result.code, 1);
        QList<QByteArray> rows = result.out.trimmed().split('\n').mid(1);
        std::sort(rows.begin(), rows.end());
        QCOMPARE(rows.size(), 5);
        const QList<QByteArray> said = {",ok,", "a link to no file", "a link to no file",
                                        "a link to no file", "not a regular file"};
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QVERIFY2(rows[i].contains(said[i]), rows[i]);
        }
    }

    // A batch words each reason as the single file does; a damaged picture that still reads
    // is written, and its row says it came from a damaged source.
    void batchSaysTheSameReason_data() { AddReadProblemRows(dir_); }
    void batchSaysTheSameReason() {
        QFETCH(QString, path);
        QFETCH(bool, shown);
        QFETCH(QString, english);
        if (!QFileInfo(path).isFile() ||
            !QDir::match(PictureNamePatterns(), QFileInfo(path).fileName())) {
            QSKIP("a batch finds files with a picture's name only");
        }
        QTemporaryDir dir;
        QVERIFY(QFile::copy(path, dir.filePath(QFileInfo(path).fileName())));
        const Result result =
            Program({"--quality", "40", "--output-dir", dir.filePath("out"), dir.path()});
        QCOMPARE(result.code, shown ? 0 : 1);
        const QList<QByteArray> rows = result.out.trimmed().split('\n').mid(1);
        QCOMPARE(rows.size(), 1);
        QVERIFY2(rows[0].contains(english.toLocal8Bit()), rows[0]);
        QCOMPARE(rows[0].contains(",\"ok"), shown);
        QCOMPARE(rows[0].contains("from a damaged source"), shown);
        QVERIFY2(!result.err.contains("libpng"), result.err);
    }

    // The system's reasons for a failed write, as a person says them.
    void systemErrorsInEnglish_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("words");
        QTest::newRow("ENOSPC") << ENOSPC << "the disk is full";
        QTest::newRow("EDQUOT") << EDQUOT << "the disk quota is used up";
        QTest::newRow("EROFS") << EROFS << "the file system is read-only";
        QTest::newRow("EACCES") << EACCES << "permission denied";
        QTest::newRow("others, the C library's") << EFBIG << "File too large";
    }
    void systemErrorsInEnglish() {
        QFETCH(int, error);
        QFETCH(QString, words);
        QCOMPARE(SystemErrorWords(error), words);
    }

    // A write the system refuses half-way (here the process's file size limit) names the
    // reason and leaves the file there as it was; a symbolic link is written through.
    void writesNameTheSystemsReason() {
        QTemporaryDir dir;
        const QString target = dir.filePath("target.jpg");
        const QString link = dir.filePath("link.jpg");
        {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        }
        QVERIFY(QFile::link(target, link));
        QProcess limited;
        limited.setChildProcessModifier([] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit small{1024, 1024};
            setrlimit(RLIMIT_FSIZE, &small);
        });
        limited.start(PROGRAM, {"--quality", "95", "--output", link, picture_});
        QVERIFY(limited.waitForFinished(60000));
        QCOMPARE(limited.exitCode(), 1);
        const QByteArray said = limited.readAllStandardError();
        QVERIFY2(said.contains("cannot be written (File too large)"), said);
        QCOMPARE(QFileInfo(target).size(), 3);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 2);

        QCOMPARE(Program({"--quality", "40", "--output", link, picture_}).code, 0);
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(target).size(), CjpegSize(40));
    }

    // A name that is not UTF-8 is read, printed and written as the bytes it is.
    void namesAreBytes() {
        QTemporaryDir dir;
        const QByteArray folder = QFile::encodeName(dir.path());
        const QByteArray png = ReadFileBytes(picture_).bytes;
        const int fd = ::open((folder + "/caf\xE9.png").constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, png.constData(), size_t(png.size())), ssize_t(png.size()));
        ::close(fd);

        const Result batch = Program({"--quality", "40", "--suffix", "-w", dir.path()});
        QCOMPARE(batch.code, 0);
        QVERIFY2(batch.out.contains(folder + "/caf\xE9.png," + folder + "/caf\xE9-w.jpg,40,"),
                 batch.out);
        QVERIFY(KindOfFile(NameFromBytes(folder + "/caf\xE9-w.jpg")));

        // Given as an argument, through a shell that spells the byte.
        QProcess single;
        single.start("sh", {"-c",
                            "exec \"$0\" --quality 40 --output \"$1/$(printf 'out\\351.jpg')\" "
                            "\"$1/$(printf 'caf\\351.png')\"",
                            PROGRAM, dir.path()});
        QVERIFY(single.waitForFinished(60000));
        QCOMPARE(single.exitCode(), 0);
        QCOMPARE(KindOfFile(NameFromBytes(folder + "/out\xE9.jpg")).value_or(FileKind{}).size,
                 CjpegSize(40));
    }

    void qualityWritesTheFile() {
        const QString out = dir_.filePath("q40.jpg");
        const Result result = Program({"--quality", "40", "--output", out, picture_});
        QCOMPARE(result.code, 0);
        QCOMPARE(QFileInfo(out).size(), CjpegSize(40));
    }

    // Each reason, in English after the file's name; a damaged picture that still reads gives
    // one warning and its result.
    void saysWhatWentWrong_data() { AddReadProblemRows(dir_); }
    void saysWhatWentWrong() {
        QFETCH(QString, path);
        QFETCH(bool, shown);
        QFETCH(QString, english);
        const Result result = Program({"--target-size", "1M", path});
        QCOMPARE(result.code, shown ? 0 : 1);
        const QList<QByteArray> lines = result.err.trimmed().split('\n');
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith("jpeg-quality: " + path.toLocal8Bit() + ": "), lines[0]);
        QVERIFY2(lines[0].contains(english.toLocal8Bit()), lines[0]);
        QVERIFY(!lines[0].contains("libpng") && !lines[0].contains("qt.gui"));
        QCOMPARE(result.out.trimmed().isEmpty(), !shown);
        if (shown) {
            QVERIFY(lines[0].contains("warning"));
            QCOMPARE(Program({"--quiet", "--target-size", "1M", path}).err, QByteArray());
        }
    }

    // libpng's own lines never reach the error stream: a PNG cut inside its data says so in
    // our words, with the library's reason.
    void noRawLibraryLines() {
        const Result result = Program({"--curve", Fixture("pngsuite_xcsn0g01.png")});
        QCOMPARE(result.code, 1);
        QCOMPARE(result.err.count('\n'), 1);
        QVERIFY2(result.err.startsWith("jpeg-quality: "), result.err);
        QVERIFY2(result.err.contains("damaged") && !result.err.contains("libpng error"),
                 result.err);
    }

    void exitCodes_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("said");
        const QString text = Fixture("text_renamed.png");
        QTest::newRow("missing file") << QStringList{"--curve", "/nonexistent/x.png"} << 1
                                      << QByteArray("/nonexistent/x.png");
        QTest::newRow("not a picture, the other still done")
            << QStringList{"--curve", text, picture_} << 1 << QByteArray("text_renamed.png");
        QTest::newRow("bad option")
            << QStringList{"--curve", "--sharpen", picture_} << 2 << QByteArray("--sharpen");
        QTest::newRow("bad quality")
            << QStringList{"--quality", "101", "--output", "x.jpg", picture_} << 2
            << QByteArray("0..100");
        QTest::newRow("no task") << QStringList{"--optimize", picture_} << 2
                                 << QByteArray("--help");
        QTest::newRow("unwritable output")
            << QStringList{"--quality", "50", "--output", "/nonexistent/dir/x.jpg", picture_} << 1
            << QByteArray("/nonexistent/dir/x.jpg");
        QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray();
        QTest::newRow("-h") << QStringList{"-h"} << 0 << QByteArray();
        QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray();
        QTest::newRow("-v") << QStringList{"-v"} << 0 << QByteArray();
        QTest::newRow("value after =")
            << QStringList{"--quality=40", "--output=" + dir_.filePath("eq.jpg"), picture_} << 0
            << QByteArray();
        QTest::newRow("SSIM target above 1")
            << QStringList{"--target-ssim", "1.5", picture_} << 2 << QByteArray("0..1");
        QTest::newRow("Butteraugli columns without a curve")
            << QStringList{"--quality", "40", "--butteraugli", "--output", "x.jpg", picture_} << 2
            << QByteArray("goes with --curve");
        QTest::newRow("Butteraugli target of nothing")
            << QStringList{"--target-butteraugli", "0", picture_} << 2 << QByteArray("above 0");
        QTest::newRow("size target of nothing")
            << QStringList{"--target-size", "0", picture_} << 2 << QByteArray("above 0");
        QTest::newRow("missing value")
            << QStringList{picture_, "--quality"} << 2 << QByteArray("--quality");
        QTest::newRow("output is the input")
            << QStringList{"--quality", "40", "--output", picture_, picture_} << 2
            << QByteArray("--overwrite-input");
        QTest::newRow("progress asked for")
            << QStringList{"--progress", "--target-size", "3K", picture_} << 0
            << QByteArray(" qualities measured");
        QTest::newRow("compare with one picture")
            << QStringList{"--compare", picture_} << 2 << QByteArray("needs two pictures");
        QTest::newRow("a rule on a folder names the batch's outputs")
            << QStringList{"--quality", "50", QStringLiteral(TEST_DATA_DIR "/kodak")} << 2
            << QByteArray("--output-dir DIR or --suffix S");
        QTest::newRow("a target on a folder too")
            << QStringList{"--target-size", "50K", QStringLiteral(TEST_DATA_DIR "/kodak")} << 1
            << QByteArray("not a regular file (a folder, device or pipe); --output-dir DIR or "
                          "--suffix S");
        QTest::newRow("a quality without an output names them")
            << QStringList{"--quality", "50", picture_} << 2
            << QByteArray("--output-dir DIR or --suffix S");
        QTest::newRow("unreachable size says the smallest")
            << QStringList{"--target-size", "10", picture_} << 1 << QByteArray("the smallest is ");
        QTest::newRow("unreachable SSIM says the highest")
            << QStringList{"--target-ssim", "1", "--subsampling", "gray", picture_} << 1
            << QByteArray("the highest is ");
    }
    void exitCodes() {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QByteArray, said);
        const Result result = Program(arguments);
        QCOMPARE(result.code, code);
        QVERIFY2(result.err.contains(said), result.err.constData());
        if (code == 2) {
            QCOMPARE(result.err.count('\n'), 1);
        }
        if (code == 1 && arguments.first() == "--curve" && arguments.contains(picture_)) {
            QVERIFY(result.out.count('\n') == 102); // the readable picture's rows
        }
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
