/*
 * Has the `cjpeg` tool write JPEGs with known tables and checks what EstimateJpegQuality makes of
 * them. initTestCase first saves a small crop of a photo, which the Cjpeg helper then encodes with
 * each row's switches. Estimates are taken from the file's bytes, and some are checked again
 * through ReadPictureFile.
 */
#include "JpegQualityEstimate.h"
#include "PictureFiles.h"
#include "TestPictures.h"

#include <QtTest>

namespace {

// The estimate from a file's bytes; a missing file has none.
std::optional<QualityEstimate> EstimateOfFile(const QString& path) {
    QFile file(path);
    return EstimateJpegQuality(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
}

} // namespace

// The quality a JPEG was made at, from its tables: exact for libjpeg's own, nearest otherwise.
class TestQualityEstimate : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString ppm_;

    // Gives an empty path when the tool cannot start, takes over a minute or reports an error, so
    // callers check the path before using the file. The input comes last, after the switches.
    QString Cjpeg(const QString& name, const QStringList& switches) {
        const QString out = dir_.filePath(name);
        QProcess cjpeg;
        cjpeg.start("cjpeg", switches + QStringList{"-outfile", out, ppm_});
        return cjpeg.waitForFinished(60000) && cjpeg.exitCode() == 0 ? out : QString();
    }

private slots:
    void initTestCase() {
        ppm_ = dir_.filePath("photo.ppm");
        QVERIFY(LoadPicture(KodakPhoto(13))
                    .copy(0, 0, 64, 48)
                    .convertToFormat(QImage::Format_RGB888)
                    .save(ppm_));
    }

    void libraryTablesAreExact_data() {
        QTest::addColumn<int>("quality");
        QTest::addColumn<QStringList>("switches");
        // Below quality 50 libjpeg scales its tables by 5000 / quality percent: at quality 1 an
        // entry of 16 becomes 800. With -baseline entries stop at 255, so the same quality has two
        // sets of tables, and both must count as exact.
        for (int quality : {1, 5, 10, 24, 50, 75, 92, 100}) {
            QTest::addRow("q%d", quality) << quality << QStringList{};
            QTest::addRow("q%d baseline", quality) << quality << QStringList{"-baseline"};
        }
        QTest::newRow("q80 grey") << 80 << QStringList{"-grayscale"};
        QTest::newRow("q60 4:4:4 progressive")
            << 60 << QStringList{"-sample", "1x1", "-progressive"};
    }
    void libraryTablesAreExact() {
        QFETCH(int, quality);
        QFETCH(QStringList, switches);
        const QString file =
            Cjpeg("q.jpg", QStringList{"-quality", QString::number(quality)} + switches);
        QVERIFY(!file.isEmpty());
        const auto estimate = EstimateOfFile(file);
        QVERIFY(estimate);
        QCOMPARE(estimate->quality, quality);
        QVERIFY(estimate->exact);
        QCOMPARE(ReadPictureFile(file).jpegQuality->quality, quality);
    }

    // Tables of another encoder: the nearest quality, said to be approximate.
    void otherTablesAreNearest() {
        const QString tables = dir_.filePath("tables.txt");
        QFile text(tables);
        QVERIFY(text.open(QIODevice::WriteOnly));
        QByteArray values;
        // Entries rise from 3 in the first 16 places to 6 in the last 16, eight to a line. No
        // scaling of libjpeg's own tables gives this.
        for (int i = 0; i < 64; ++i) {
            values += QByteArray::number(3 + i / 16) + (i % 8 == 7 ? "\n" : " ");
        }
        text.write(values + values);
        text.close();
        // The text holds the same table twice; the slots give the first to luminance and the
        // second to chrominance.
        const QString file = Cjpeg("other.jpg", {"-qtables", tables, "-qslots", "0,1"});
        QVERIFY(!file.isEmpty());
        const auto estimate = EstimateOfFile(file);
        QVERIFY(estimate);
        QVERIFY(!estimate->exact);
        QVERIFY(estimate->distance > 0);
        QVERIFY2(estimate->quality > 80 && estimate->quality < 100,
                 qPrintable(QString::number(estimate->quality)));
    }

    void notAJpeg() {
        QVERIFY(!EstimateOfFile(KodakPhoto(1)));
        QVERIFY(!EstimateOfFile(dir_.filePath("missing.jpg")));
        QVERIFY(!ReadPictureFile(KodakPhoto(1)).jpegQuality);
        const QString cut = dir_.filePath("cut.jpg");
        QFile file(cut);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Start of image, then a quantisation table segment announcing 0x43 = 67 bytes: 2 of
        // length, 1 of table number and 64 entries. The explicit 6 is needed because the zero byte
        // would end a C string early.
        file.write(QByteArray("\xFF\xD8\xFF\xDB\x00\x43", 6)); // a table that never comes
        file.close();
        QVERIFY(!EstimateOfFile(cut));
    }
};

QTEST_GUILESS_MAIN(TestQualityEstimate)
#include "tst_quality_estimate.moc"
