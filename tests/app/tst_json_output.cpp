#include "FileNames.h"
#include "ProgramRun.h"
#include "TestPictures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cstdio>

#include <unistd.h>

// --json as a script reads it: every line parses, numbers are numbers, and each figure is the
// one the CSV or the plain answer gives for the same run.
class TestJsonOutput : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString picture_;

    using Result = ProgramResult;
    static Result Program(const QStringList& arguments) { return RunProgram(PROGRAM, arguments); }

    // Each line of `out` as a JSON object; a line that does not parse fails the test.
    static QList<QJsonObject> Objects(const QByteArray& out) {
        QList<QJsonObject> objects;
        for (const QByteArray& line : out.trimmed().split('\n')) {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(line, &error);
            if (error.error != QJsonParseError::NoError || !document.isObject()) {
                qWarning("not a JSON object: %s (%s)", line.constData(),
                         qPrintable(error.errorString()));
                return {};
            }
            objects << document.object();
        }
        return objects;
    }

    // A CSV row's fields, quoted ones unquoted.
    static QStringList CsvFields(const QString& row) {
        QStringList fields{QString()};
        bool quoted = false;
        for (qsizetype i = 0; i < row.size(); ++i) {
            const QChar c = row[i];
            if (c == '"' && quoted && i + 1 < row.size() && row[i + 1] == '"') {
                fields.last() += '"';
                ++i;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ',' && !quoted) {
                fields << QString();
            } else {
                fields.last() += c;
            }
        }
        return fields;
    }

    // A CSV field and the JSON value of the same column: the same number, text or nothing.
    static bool SameValue(const QString& csv, const QJsonValue& json) {
        if (csv.isEmpty() || csv == "nan" || csv == "inf") {
            return json.isNull();
        }
        if (json.isString()) {
            return json.toString() == csv;
        }
        bool number = false;
        const double value = csv.toDouble(&number);
        return number && json.isDouble() && json.toDouble() == value;
    }

    // Every column of each CSV row equals the key of the same name in its JSON object.
    static void CompareRows(const QByteArray& csv, const QList<QJsonObject>& objects) {
        const QList<QByteArray> lines = csv.trimmed().split('\n');
        QCOMPARE(objects.size(), lines.size() - 1);
        const QStringList names = QString::fromUtf8(lines.first()).split(',');
        for (qsizetype row = 0; row < objects.size(); ++row) {
            const QStringList fields = CsvFields(QString::fromUtf8(lines[row + 1]));
            QCOMPARE(fields.size(), names.size());
            for (qsizetype column = 0; column < names.size(); ++column) {
                QVERIFY2(SameValue(fields[column], objects[row].value(names[column])),
                         qPrintable(names[column] + ": " + fields[column]));
            }
        }
    }

private slots:
    void initTestCase() {
        picture_ = dir_.filePath("small, \"photo\".png"); // quoted in the CSV, escaped in JSON
        QVERIFY(LoadPictureForTest().save(picture_));
    }

    static QImage LoadPictureForTest() { return QImage(KodakPhoto(23)).copy(200, 100, 120, 90); }

    // A curve: one object a file, its settings and 101 points, each point the CSV's row; with
    // --butteraugli two more columns at the end, each point's as --compare measures its file.
    void curveIsTheCsvsRows_data() {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("4:4:4 progressive") << QStringList{"--subsampling", "444", "--progressive"};
        QTest::newRow("with Butteraugli") << QStringList{"--butteraugli"};
    }
    void curveIsTheCsvsRows() {
        QFETCH(QStringList, options);
        const QStringList arguments = QStringList{"--curve"} + options + QStringList{picture_};
        const Result csv = Program(arguments);
        const Result json = Program(arguments + QStringList{"--json"});
        QCOMPARE(csv.code, 0);
        QCOMPARE(json.code, 0);
        const QList<QJsonObject> objects = Objects(json.out);
        QCOMPARE(objects.size(), 1);
        const QJsonObject curve = objects.first();
        QCOMPARE(curve["file"].toString(), picture_);
        QCOMPARE(curve["width"].toInt(), 120);
        const bool butteraugli = options.contains("--butteraugli");
        QCOMPARE(curve["settings"]["subsampling"].toString(),
                 butteraugli ? QStringLiteral("420") : QStringLiteral("444"));
        QCOMPARE(curve["settings"]["progressive"].toBool(), !butteraugli);
        QCOMPARE(curve["settings"]["optimize"].toBool(), false);
        QList<QJsonObject> points;
        for (const QJsonValue& point : curve["points"].toArray()) {
            QJsonObject row = point.toObject();
            row["file"] = curve["file"];
            points << row;
        }
        CompareRows(csv.out, points);
        QCOMPARE(csv.out.startsWith("file,quality,bytes,bpp,psnr_db,ssim,ssimulacra2,"
                                    "butteraugli_max,butteraugli_3norm\n"),
                 butteraugli);
        if (butteraugli) {
            const QString file = dir_.filePath("q35.jpg");
            QCOMPARE(Program({"--quality", "35", "--output", file, picture_}).code, 0);
            const QList<QByteArray> compared =
                Program({"--compare", picture_, file}).out.trimmed().split(' ');
            QCOMPARE(compared.size(), 5);
            QVERIFY(SameValue(QString::fromUtf8(compared[3]), points[35]["butteraugli_max"]));
            QVERIFY(SameValue(QString::fromUtf8(compared[4]), points[35]["butteraugli_3norm"]));
        }
    }

    // A batch: one object a line (NDJSON, no header), each the CSV's row of the same file.
    void batchLinesAreTheCsvsRows() {
        QTemporaryDir root;
        QVERIFY(LoadPictureForTest().save(root.filePath("a.png")));
        QVERIFY(QFile::copy(KodakPhoto(4), root.filePath("b.png")));
        // A JPEG source has its own quality: a number, and whether its tables are exactly it.
        QVERIFY(LoadPictureForTest().save(root.filePath("c.jpg"), "JPEG", 70));
        QFile text(root.filePath("d.png"));
        QVERIFY(text.open(QIODevice::WriteOnly) && text.write("not a picture") > 0);
        text.close();
        QTemporaryDir outputs;
        const QString csvDir = outputs.filePath("csv"), jsonDir = outputs.filePath("json");
        const Result csv =
            Program({"--target-score", "70", "--output-dir", csvDir, "-j", "1", root.path()});
        const Result json = Program(
            {"--target-score", "70", "--output-dir", jsonDir, "-j", "1", "--json", root.path()});
        QCOMPARE(csv.code, 1); // the file that is not a picture
        QCOMPARE(json.code, 1);
        QList<QJsonObject> objects = Objects(json.out);
        QCOMPARE(objects.size(), 4);
        for (QJsonObject& object : objects) { // the outputs differ by their folder
            object["output"] = object["output"].toString().replace(jsonDir, csvDir);
            if (object["source_quality"].isDouble()) {
                QCOMPARE(object["source_quality_exact"].toBool(), true);
            }
        }
        CompareRows(csv.out, objects);
        QCOMPARE(objects[2]["source_quality"].toInt(), 70);
        QVERIFY(objects[3]["quality"].isNull());
        QVERIFY(objects[3]["status"].toString().contains("not a picture"));
    }

    // A batch with --butteraugli: two more columns at the end, the figures --compare gives the
    // file written; in JSON the same keys.
    void batchButteraugliColumns() {
        QTemporaryDir root;
        QVERIFY(LoadPictureForTest().save(root.filePath("a.png")));
        const Result csv =
            Program({"--quality", "45", "--suffix", "-b", "--butteraugli", root.path()});
        QCOMPARE(csv.code, 0);
        const QList<QByteArray> lines = csv.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].endsWith(",source_quality,butteraugli_max,butteraugli_3norm"));
        const QStringList row = CsvFields(QString::fromUtf8(lines[1]));
        const QList<QByteArray> compared =
            Program({"--compare", root.filePath("a.png"), root.filePath("a-b.jpg")})
                .out.trimmed()
                .split(' ');
        QCOMPARE(compared.size(), 5);
        QCOMPARE(row.mid(8),
                 (QStringList{QString::fromUtf8(compared[3]), QString::fromUtf8(compared[4])}));
        const QList<QJsonObject> objects =
            Objects(Program({"--quality", "45", "--suffix", "-j", "--butteraugli", "--json",
                             root.filePath("a.png")})
                        .out);
        QCOMPARE(objects.size(), 1);
        QVERIFY(SameValue(row[8], objects[0]["butteraugli_max"]));
        QVERIFY(SameValue(row[9], objects[0]["butteraugli_3norm"]));
    }

    void answers_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("status");
        QTest::newRow("score") << QStringList{"--target-score", "75"} << 0 << "ok";
        QTest::newRow("size") << QStringList{"--target-size", "4K"} << 0 << "ok";
        QTest::newRow("SSIM, 4:2:2")
            << QStringList{"--target-ssim", "0.95", "--subsampling", "422"} << 0 << "ok";
        QTest::newRow("worst tile") << QStringList{"--target-worst-tile", "60"} << 0 << "ok";
        QTest::newRow("Butteraugli") << QStringList{"--target-butteraugli", "3"} << 0 << "ok";
        QTest::newRow("Butteraugli out of reach")
            << QStringList{"--target-butteraugli", "0.05"} << 1 << "unreachable";
        QTest::newRow("size out of reach")
            << QStringList{"--target-size", "100"} << 1 << "unreachable";
        QTest::newRow("score out of reach")
            << QStringList{"--target-score", "99.9", "--subsampling", "gray"} << 1 << "unreachable";
    }
    // A target: the quality the plain answer prints, with every figure of that quality (the
    // curve's row), or "unreachable" with the figures of the nearest; errors on stderr as ever.
    void answers() {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, status);
        const Result plain = Program(arguments + QStringList{picture_});
        const QString output = dir_.filePath(QString("%1.jpg").arg(QTest::currentDataTag()));
        const Result json =
            Program(arguments + QStringList{"--json", "--output", output, picture_});
        QCOMPARE(plain.code, code);
        QCOMPARE(json.code, code);
        QCOMPARE(json.err, plain.err);
        const QList<QJsonObject> objects = Objects(json.out);
        QCOMPARE(objects.size(), 1);
        const QJsonObject answer = objects.first();
        QCOMPARE(answer["status"].toString(), status);
        QCOMPARE(answer["file"].toString(), picture_);
        QVERIFY(answer["target_value"].isDouble());
        const QJsonObject figures = code == 0 ? answer : answer["best"].toObject();
        const int quality = figures["quality"].toInt(-1);
        QVERIFY(quality >= 0 && quality <= 100);
        if (code == 0) {
            QCOMPARE(plain.out.trimmed().toInt(), quality);
            QCOMPARE(answer["output"].toString(), output);
            QCOMPARE(QFileInfo(output).size(), qint64(answer["bytes"].toDouble()));
        } else {
            QVERIFY(answer["quality"].isNull());
            QVERIFY(answer["output"].isNull());
            QVERIFY(!QFileInfo::exists(output));
        }
        // The figures are the curve's for that quality, column by column.
        const Result curve = Program(
            {"--curve", "--subsampling", answer["settings"]["subsampling"].toString(), picture_});
        const QList<QByteArray> rows = curve.out.trimmed().split('\n');
        const QStringList names = QString::fromUtf8(rows.first()).split(',');
        const QStringList row = CsvFields(QString::fromUtf8(rows[1 + quality]));
        for (qsizetype column = 1; column < names.size(); ++column) {
            QVERIFY2(SameValue(row[column], figures[names[column]]), qPrintable(names[column]));
        }
        QVERIFY(figures["worst_tile"].isDouble());
        if (arguments.first() == "--target-butteraugli") { // its own figures, at the end
            const double distance = figures["butteraugli_max"].toDouble();
            QVERIFY(figures["butteraugli_3norm"].toDouble() > 0);
            QVERIFY(code == 0 ? distance <= 3 : distance > 0.05);
            if (code == 0) { // the quality below does not reach it
                const QString below = dir_.filePath("below.jpg");
                QCOMPARE(Program({"--quality", QString::number(quality - 1), "--output", below,
                                  picture_})
                             .code,
                         0);
                const QList<QByteArray> figuresBelow =
                    Program({"--compare", picture_, below}).out.trimmed().split(' ');
                QCOMPARE(figuresBelow.size(), 5);
                QVERIFY(figuresBelow[3].toDouble() > 3);
            }
        }
    }

    // --compare: the plain line's three figures, named.
    void compareIsThePlainLine() {
        const QString copy = dir_.filePath("copy.jpg");
        QVERIFY(LoadPictureForTest().save(copy, "JPEG", 40));
        const Result plain = Program({"--compare", picture_, copy});
        const Result json = Program({"--compare", picture_, copy, "--json"});
        QCOMPARE(json.code, 0);
        const QList<QJsonObject> objects = Objects(json.out);
        QCOMPARE(objects.size(), 1);
        const QStringList figures = QString::fromUtf8(plain.out.trimmed()).split(' ');
        QCOMPARE(objects[0]["original"].toString(), picture_);
        QCOMPARE(objects[0]["file"].toString(), copy);
        QVERIFY(SameValue(figures[0], objects[0]["ssimulacra2"]));
        QVERIFY(SameValue(figures[1], objects[0]["psnr_db"]));
        QVERIFY(SameValue(figures[2], objects[0]["ssim"]));
        // A picture against itself: an infinite PSNR has no JSON number, so it is null.
        const QList<QJsonObject> same =
            Objects(Program({"--compare", picture_, picture_, "--json"}).out);
        QCOMPARE(same.size(), 1);
        QVERIFY(same[0]["psnr_db"].isNull());
        QCOMPARE(same[0]["ssim"].toDouble(), 1.0);
    }

    // A file name that is not UTF-8 is escaped as readers give its bytes back, and valid JSON.
    void namesThatAreNotUtf8() {
        QTemporaryDir root;
        QVERIFY(LoadPictureForTest().save(root.filePath("plain.png")));
        const QByteArray folder = QFile::encodeName(root.path());
        QVERIFY(::rename((folder + "/plain.png").constData(),
                         (folder + "/caf\xE9.png").constData()) == 0); // Latin-1, not UTF-8
        const Result json = Program({"--quality", "40", "--suffix", "-w", "--json", root.path()});
        QCOMPARE(json.code, 0);
        QVERIFY2(json.out.contains("/caf\\udce9.png\",\"output\":"), json.out);
        QVERIFY2(json.out.contains("/caf\\udce9-w.jpg\""), json.out);
        QCOMPARE(Objects(json.out).size(), 1);
        for (const char* name : {"/caf\xE9.png", "/caf\xE9-w.jpg"}) { // Qt cannot name them
            QCOMPARE(::unlink((folder + name).constData()), 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestJsonOutput)
#include "tst_json_output.moc"
