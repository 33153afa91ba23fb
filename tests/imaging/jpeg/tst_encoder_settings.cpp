/*
 * Encodes one cropped photo through the file writer, the bare encoder and the in-memory round
 * trip, and holds the results against each other and against `cjpeg` and `djpeg`, which run as
 * child processes and must be on the path. initTestCase prepares that photo both as an image and
 * as the PPM file the tools read, so both sides start from the same pixels. The remaining tests
 * cover reuse of an encoder, metadata written and read back, and writes that fail.
 */
#include "Exif.h"
#include "JpegEncoder.h"
#include "JpegFileWriter.h"
#include "JpegReencoding.h"
#include "PictureFiles.h"
#include "TestPictures.h"
#include "WorkerPools.h"

#include <QColorSpace>
#include <QtTest>

#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

Q_DECLARE_METATYPE(JpegSettings)

// Each encoder setting writes the very bytes the library's own `cjpeg` writes with the
// matching switches, and `djpeg` of the file gives the copy the panel draws.
class TestEncoderSettings : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QImage picture_;
    QString ppm_;

    // False when the program cannot start, crashes, takes over a minute or returns an error.
    static bool Run(const QString& program, const QStringList& args) {
        QProcess process;
        process.start(program, args);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
    // A file that cannot be read gives empty bytes, and two of those compare equal, so callers
    // first check that the files were written.
    static QByteArray Read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase() {
        // A photo with no colour profile, sides off the block grid.
        picture_ = FlattenOntoWhite(LoadPicture(KodakPhoto(23))).copy(50, 30, 333, 250);
        ppm_ = dir_.filePath("in.ppm");
        QVERIFY(picture_.convertToFormat(QImage::Format_RGB888).save(ppm_, "PPM"));
    }

    void sameBytesAndPixelsAsTheLibrarysTools_data() {
        using S = JpegSettings::Subsampling;
        QTest::addColumn<JpegSettings>("settings");
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<int>("quality");
        // The braces set subsampling, then optimised tables, then progressive, and leave the rest
        // at its defaults. The switches beside them must ask `cjpeg` for the same.
        const std::tuple<const char*, JpegSettings, QStringList> rows[] = {
            {"defaults", {}, {"-sample", "2x2"}},
            {"4:2:2", {S::S422}, {"-sample", "2x1"}},
            {"4:4:4", {S::S444}, {"-sample", "1x1"}},
            {"grey", {S::Grey}, {"-grayscale"}},
            {"optimised", {S::S420, true}, {"-optimize"}},
            {"progressive", {S::S420, false, true}, {"-progressive"}},
            {"4:4:4 optimised progressive",
             {S::S444, true, true},
             {"-sample", "1x1", "-optimize", "-progressive"}},
        };
        for (const auto& [name, settings, switches] : rows) {
            for (int quality : {1, 50, 95}) {
                QTest::addRow("%s, q%d", name, quality) << settings << switches << quality;
            }
        }
    }
    void sameBytesAndPixelsAsTheLibrarysTools() {
        QFETCH(JpegSettings, settings);
        QFETCH(QStringList, switches);
        QFETCH(int, quality);
        const QString reference = dir_.filePath("reference.jpg");
        QVERIFY(Run("cjpeg", QStringList{"-baseline", "-quality", QString::number(quality)} +
                                 switches + QStringList{"-outfile", reference, ppm_}));

        const QString saved = dir_.filePath("saved.jpg");
        // The metadata is left empty, as any extra segment would make the file differ from the
        // reference.
        const JpegWriteResult result = WriteJpegFile(saved, picture_, quality, settings, {});
        QVERIFY2(result.written, qPrintable(QString::number(result.systemError)));
        QCOMPARE(Read(saved), Read(reference));
        QCOMPARE(result.bytes, QFileInfo(saved).size());
        // A picture held packed (RGB888, as a batch holds its file) is coded the same.
        JpegEncoder packed;
        QVERIFY(packed.Encode(picture_.convertToFormat(QImage::Format_RGB888), picture_.rect(),
                              quality, settings));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(packed.Data()), qsizetype(packed.Size())),
                 Read(reference));

        // What the panel draws is what any libjpeg viewer shows of the saved file.
        const QString decoded = dir_.filePath("saved.ppm");
        QVERIFY(Run("djpeg", {"-ppm", "-outfile", decoded, saved}));
        const QImage viewer = QImage(decoded).convertToFormat(QImage::Format_RGB32);
        JpegRoundTrip panel;
        QCOMPARE(panel.RoundTrip(picture_, quality, picture_.rect(), settings), viewer);
        // The rectangle starts at 17, 9, off the 8 and 16 pixel block grids, and still has to
        // match the same part of the whole decoded picture. Coding the cut-out part alone would
        // place the blocks differently.
        QCOMPARE(ExactJpegCopy(picture_, quality, QRect(17, 9, 300, 200), GeneralPool(), settings),
                 viewer.copy(17, 9, 300, 200));
    }

    // One encoder used for one setting after another writes each as a fresh one would.
    void settingsInTurnOnOneEncoder() {
        using S = JpegSettings::Subsampling;
        // Plain settings follow progressive ones and come again at the end, after grey, so scans,
        // tables or components left over from an earlier turn would show up as different bytes.
        const JpegSettings turns[] = {{S::S444, false, true}, {}, {S::S420, true}, {S::S422},
                                      {S::Grey, true, true},  {}};
        JpegEncoder reused;
        for (const JpegSettings& settings : turns) {
            JpegEncoder fresh;
            QVERIFY(reused.Encode(picture_, picture_.rect(), 37, settings));
            QVERIFY(fresh.Encode(picture_, picture_.rect(), 37, settings));
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(reused.Data()), reused.Size()),
                     QByteArray(reinterpret_cast<const char*>(fresh.Data()), fresh.Size()));
        }
    }

    // The colour profile always goes with the pixels; EXIF only when given, upright.
    void metadataIsWritten() {
        JpegMetadata source;
        LoadPicture(Fixture("jpeg_exif_orientation6.jpg"), &source);
        QCOMPARE(ExifOrientation(source.exif), 6);
        const QByteArray profile = QColorSpace(QColorSpace::DisplayP3).iccProfile();
        QVERIFY(!profile.isEmpty());
        // The pixels are written as they stand, so the orientation tag is set to 1; a 6 would have
        // the reader turn the picture again.
        const JpegMetadata kept{profile, ExifWithUprightOrientation(source.exif)};
        QCOMPARE(ExifOrientation(kept.exif), 1);

        const QString path = dir_.filePath("with-metadata.jpg");
        const JpegWriteResult result = WriteJpegFile(path, picture_, 80, {}, kept);
        QVERIFY(result.written);
        JpegMetadata read;
        const QImage again = LoadPicture(path, &read);
        QCOMPARE(read, kept);
        QCOMPARE(again.size(), picture_.size()); // orientation 1: not turned again
        JpegRoundTrip plain;
        QVERIFY(plain.Encode(picture_, 80, picture_.rect()));
        // Each segment adds a 2-byte marker and a 2-byte length. The profile's also carries 14
        // bytes: the 12-byte ICC_PROFILE name with its zero, a sequence number and a count. The
        // sum holds for a profile that fits one segment, at most 65519 bytes.
        QCOMPARE(result.bytes,
                 plain.EncodedSize() + 2 + 2 + kept.exif.size() + 2 + 2 + 14 + profile.size());
    }

    // A failed write leaves neither a partial file nor a changed one.
    void failedWritesChangeNothing() {
        const QString existing = dir_.filePath("existing.jpg");
        {
            QFile file(existing);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep me");
        }
        // A disk that fills up mid-write: the file size limit of this process.
        rlimit before{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
        // By default this signal ends the process when a write passes the limit. Once ignored, the
        // write fails with EFBIG instead, which is the error expected below.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before;
        // Only the soft limit is lowered; with the hard limit untouched, the process may raise it
        // again.
        small.rlim_cur = 4096;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const JpegWriteResult full = WriteJpegFile(existing, picture_, 95, {}, {});
        // Restored before any check, because a failing QVERIFY returns at once and would leave the
        // limit on for later tests.
        setrlimit(RLIMIT_FSIZE, &before);
        QVERIFY(!full.written);
        QCOMPARE(full.problem, JpegWriteResult::Problem::CannotWrite);
        QCOMPARE(full.systemError, EFBIG);
        QCOMPARE(Read(existing), QByteArray("keep me"));
        // The trailing star also catches a leftover temporary file whose name begins with the
        // target's.
        QCOMPARE(QDir(dir_.path()).entryList({"existing.jpg*"}, QDir::Files),
                 QStringList{"existing.jpg"});

        // A name that is a folder.
        QVERIFY(QDir(dir_.path()).mkdir("folder.jpg"));
        QVERIFY(!WriteJpegFile(dir_.filePath("folder.jpg"), picture_, 50, {}, {}).written);
        QVERIFY(QFileInfo(dir_.filePath("folder.jpg")).isDir());

        // A read-only folder (root writes there anyway).
        QVERIFY(QDir(dir_.path()).mkdir("locked"));
        const QString locked = dir_.filePath("locked/out.jpg");
        // Without write permission on the folder, no file can be created in it, be it the target
        // or a temporary one.
        QFile::setPermissions(dir_.filePath("locked"), QFile::ReadOwner | QFile::ExeOwner);
        if (geteuid() != 0) {
            QVERIFY(!WriteJpegFile(locked, picture_, 50, {}, {}).written);
            QVERIFY(QDir(dir_.filePath("locked")).isEmpty());
        }
        QFile::setPermissions(dir_.filePath("locked"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

QTEST_GUILESS_MAIN(TestEncoderSettings)
#include "tst_encoder_settings.moc"
