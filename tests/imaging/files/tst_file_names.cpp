/*
 * Takes names through NameFromBytes and back as plain strings, then uses such names on real files
 * in a temporary folder. The string test is table-driven, each row pairing raw bytes with the text
 * to show; the file test needs its steps in order, since later ones add to the folder.
 */
#include "FileNames.h"
#include "PictureFiles.h"
#include "TestPictures.h"

#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

// File names are bytes: whatever the system holds comes back unchanged, and the files they
// name are found, read and written.
class TestFileNames : public QObject {
    Q_OBJECT

private slots:
    void namesKeepTheirBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ASCII") << QByteArray("photo.png") << QStringLiteral("photo.png");
        QTest::newRow("UTF-8") << QByteArray("写真 é.png") << QStringLiteral("写真 é.png");
        QTest::newRow("beyond the BMP")
            << QByteArray("\xF0\x9F\x93\xB7.png") << QString::fromUtf8("\xF0\x9F\x93\xB7.png");
        QTest::newRow("Latin-1 byte")
            << QByteArray("caf\xE9.png") << QStringLiteral("caf\uFFFD.png");
        // E5 announces three bytes but only 86 follows; each stray byte gets its own mark, so two.
        QTest::newRow("cut sequence")
            << QByteArray("a\xE5\x86.png") << QStringLiteral("a\uFFFD\uFFFD.png");
        // Decoded leniently, C0 AF would give 0x2F, a slash, and so a path separator.
        QTest::newRow("overlong slash")
            << QByteArray("a\xC0\xAF") << QStringLiteral("a\uFFFD\uFFFD");
        // The bits spell U+DCE9, a lone low surrogate, which UTF-8 forbids.
        QTest::newRow("encoded surrogate")
            << QByteArray("\xED\xB3\xA9") << QStringLiteral("\uFFFD\uFFFD\uFFFD");
        QTest::newRow("0xFF") << QByteArray("\xFF") << QStringLiteral("\uFFFD");
    }
    void namesKeepTheirBytes() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        const QString name = NameFromBytes(bytes);
        // The shown text cannot give this back: different bad bytes share the mark U+FFFD.
        QCOMPARE(BytesOfName(name), bytes);
        QCOMPARE(ShownName(name), shown);
    }

    void aFileNamedInLatin1IsReadAndWritten() {
        QTemporaryDir dir;
        const QByteArray folder = QFile::encodeName(dir.path());
        const QString source = NameFromBytes(folder + "/caf\xE9.png");
        const QByteArray png = ReadFileBytes(KodakPhoto(1)).bytes;
        QVERIFY(!png.isEmpty());
        const int fd = ::open(BytesOfName(source).constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, png.constData(), size_t(png.size())), ssize_t(png.size()));
        ::close(fd);

        // Listed before MakeFolders below adds a second entry.
        QCOMPARE(FolderEntries(dir.path()), QStringList{NameFromBytes("caf\xE9.png")});
        ReadProblem problem;
        QCOMPARE(LoadPicture(source, nullptr, &problem), LoadPicture(KodakPhoto(1)));
        QCOMPARE(problem.kind, ReadProblem::Kind::None);
        QVERIFY(IdentifyFile(source));
        // Neither folder exists yet, so the parent named by the byte FF must be made too.
        QVERIFY(MakeFolders(NameFromBytes(folder + "/\xFF/sub")));
        QVERIFY(KindOfFile(NameFromBytes(folder + "/\xFF/sub"))->folder);
    }
};

QTEST_GUILESS_MAIN(TestFileNames)
#include "tst_file_names.moc"
