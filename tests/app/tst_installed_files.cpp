/*
 * Installs the finished build into temporary folders with cmake, then checks the result from
 * outside by running the installed program and other command-line tools as child processes and
 * reading their output. initTestCase makes one shared install under root_ and sets prefix_, on
 * which the later tests rely through Installed(); treeHoldsItsFiles makes its own installs
 * instead. The options parsed from --help are the reference against which the manual page and the
 * bash completion are compared. The machine therefore needs cmake, appstreamcli, gzip, groff and
 * bash.
 */
#include "ProgramRun.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// The program as it is installed: its files under a prefix, its menu entry and description,
// and a manual page and a completion that offer exactly the options --help lists.
class TestInstalledFiles : public QObject {
    Q_OBJECT
    QTemporaryDir root_; // DESTDIR
    QString prefix_;     // root_ + /usr

    using Result = ProgramResult;
    static Result Run(const QString& program, const QStringList& arguments,
                      const QProcessEnvironment& environment = WithoutDisplay()) {
        return RunProgram(program, arguments, environment);
    }

    // The build installed under `prefix` inside `destdir`, as `make install DESTDIR=...` does.
    static bool Install(const QString& destdir, const QString& prefix) {
        QProcessEnvironment environment = WithoutDisplay();
        // cmake reads DESTDIR from the environment and puts it in front of the prefix, so "/tmp/x"
        // with "/usr" installs into /tmp/x/usr. BUILD_DIR must already be built, since --install
        // does not build.
        environment.insert("DESTDIR", destdir);
        const Result result =
            Run("cmake", {"--install", BUILD_DIR, "--prefix", prefix}, environment);
        if (result.code != 0) {
            qWarning("%s", result.err.constData());
        }
        return result.code == 0;
    }

    // Every option a text names: --long-name and -x, where "-" may be troff's "\-".
    static QSet<QString> OptionsIn(QString text) {
        text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
        // Font changes have to go before the match: in "\fB--json" the B is a word character, and
        // the lookbehind below would reject the option.
        text.replace(QStringLiteral("\\fB"), QString()).replace(QStringLiteral("\\fR"), QString());
        // The lookbehind keeps hyphens inside words out, so "jpeg-quality" does not yield -q; the
        // lookahead demands a whole name, so "--output-dir" is not cut to --output. A name
        // directly followed by a full stop is not collected.
        static const QRegularExpression option(
            QStringLiteral("(?<![\\w-])(--[a-z]+(?:-[a-z]+)*|-[a-z])(?![\\w.-])"));
        QSet<QString> options;
        for (const QRegularExpressionMatch& match : option.globalMatch(text)) {
            options << match.captured(1);
        }
        return options;
    }

    QString Installed(const QString& relative) const { return prefix_ + '/' + relative; }

    // What the installed completion offers after `words` (the last one being completed), run
    // in `folder`.
    QStringList Completions(const QStringList& words, const QString& folder = {}) const {
        QStringList quoted;
        for (const QString& word : words) {
            // Single quotes make each word one array element, even an empty one, which stands for
            // completing before anything is typed. The word itself must not contain a single
            // quote.
            quoted << '\'' + word + '\'';
        }
        // Sets the variables bash would set and calls the completion function directly. COMP_CWORD
        // is the zero-based index of the last word: 1 for {"jpeg-quality", "-"}.
        const QString script =
            QStringLiteral("source '%1'; COMP_WORDS=(%2); COMP_CWORD=%3; _jpeg_quality; "
                           "printf '%s\\n' \"${COMPREPLY[@]}\"")
                .arg(Installed("share/bash-completion/completions/jpeg-quality"), quoted.join(' '))
                .arg(words.size() - 1);
        QProcess bash;
        if (!folder.isEmpty()) {
            bash.setWorkingDirectory(folder);
        }
        bash.start("bash", {"--norc", "-c", script});
        bash.waitForFinished(30000);
        // With an empty COMPREPLY printf still prints one newline; skipping empty parts turns that
        // into an empty list.
        QStringList offered =
            QString::fromUtf8(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        offered.sort();
        return offered;
    }

    QSet<QString> HelpOptions() const {
        return OptionsIn(QString::fromUtf8(Run(Installed("bin/jpeg-quality"), {"--help"}).out));
    }

private slots:
    void initTestCase() {
        QVERIFY(root_.isValid());
        QVERIFY(Install(root_.path(), "/usr"));
        // Reached only after a successful install. If a check above fails, Qt Test skips the test
        // functions, so none of them runs with an empty prefix_.
        prefix_ = root_.filePath("usr");
    }

    void treeHoldsItsFiles_data() {
        QTest::addColumn<QString>("prefix");
        QTest::newRow("/usr") << "/usr";
        QTest::newRow("/usr/local") << "/usr/local";
    }
    void treeHoldsItsFiles() {
        QFETCH(QString, prefix);
        QTemporaryDir destdir;
        QVERIFY(Install(destdir.path(), prefix));
        QStringList files;
        QDirIterator walk(destdir.path(), QDir::Files, QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            // Leaves the path relative to the prefix: with "/tmp/x" and "/usr/local", 6 + 10 + 1
            // characters are cut from "/tmp/x/usr/local/bin/jpeg-quality". The prefix needs its
            // leading slash and no trailing one.
            files << walk.next().mid(destdir.path().size() + prefix.size() + 1);
        }
        files.sort();
        // Kept in the order sort() gives, character by character, so 128x128 comes before 48x48. A
        // newly installed file needs its entry at the sorted place.
        const QStringList expected{
            "bin/jpeg-quality",
            "share/applications/io.github.jpegquality.JpegQuality.desktop",
            "share/bash-completion/completions/jpeg-quality",
            "share/doc/jpeg-quality/copyright",
            "share/icons/hicolor/128x128/apps/jpeg-quality.png",
            "share/icons/hicolor/256x256/apps/jpeg-quality.png",
            "share/icons/hicolor/48x48/apps/jpeg-quality.png",
            "share/icons/hicolor/64x64/apps/jpeg-quality.png",
            "share/icons/hicolor/scalable/apps/jpeg-quality.svg",
            "share/man/man1/jpeg-quality.1.gz",
            "share/metainfo/io.github.jpegquality.JpegQuality.metainfo.xml",
        };
        QCOMPARE(files, expected);
        const QFileInfo program(destdir.path() + prefix + "/bin/jpeg-quality");
        QVERIFY(program.isExecutable());
    }

    // The menu entry starts the installed program with its icon; the description is valid for
    // software centres and names the entry and the program.
    void menuEntryAndDescription() {
        QFile entry(Installed("share/applications/io.github.jpegquality.JpegQuality.desktop"));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QByteArray desktop = entry.readAll();
        QVERIFY(desktop.contains("\nExec=jpeg-quality %f\n"));
        QVERIFY(desktop.contains("\nIcon=jpeg-quality\n"));
        QVERIFY(desktop.contains("\nCategories=Graphics;"));
        const QString metainfo =
            Installed("share/metainfo/io.github.jpegquality.JpegQuality.metainfo.xml");
        // --no-net keeps the validation from depending on the network.
        const Result valid = Run("appstreamcli", {"validate", "--no-net", metainfo});
        QVERIFY2(valid.code == 0, valid.out.constData());
        QFile description(metainfo);
        QVERIFY(description.open(QIODevice::ReadOnly));
        const QByteArray xml = description.readAll();
        QVERIFY(xml.contains("<launchable type=\"desktop-id\">"
                             "io.github.jpegquality.JpegQuality.desktop</launchable>"));
        QVERIFY(xml.contains("<binary>jpeg-quality</binary>"));
        // The closing quote is part of the match, so 1.2 would not be satisfied by an entry for
        // 1.20.
        QVERIFY(xml.contains("<release version=\"" JPEGQUALITY_VERSION "\""));
    }

    // The version comes from the project, and the program and its manual page both say it.
    void versionIsTheProjects() {
        const Result version = Run(Installed("bin/jpeg-quality"), {"--version"});
        QCOMPARE(version.out, QByteArray("jpeg-quality " JPEGQUALITY_VERSION "\n"));
        const Result page = Run("gzip", {"-dc", Installed("share/man/man1/jpeg-quality.1.gz")});
        QVERIFY(
            page.out.startsWith(".TH JPEG\\-QUALITY 1 \"\" \"jpeg\\-quality " JPEGQUALITY_VERSION));
    }

    // The manual page: every option --help lists, and nothing else; troff reads it without a
    // warning.
    void manualPageHasHelpsOptions() {
        const Result page = Run("gzip", {"-dc", Installed("share/man/man1/jpeg-quality.1.gz")});
        QCOMPARE(page.code, 0);
        const QSet<QString> help = HelpOptions();
        // Guards the comparison below, which two empty sets would also pass, for example if the
        // program had printed nothing.
        QVERIFY(help.contains("--json") && help.contains("-j") && help.size() > 20);
        QCOMPARE(OptionsIn(QString::fromUtf8(page.out)), help);
        for (const char* section : {".SH SYNOPSIS", ".SH OPTIONS", ".SH EXIT STATUS",
                                    ".SH EXAMPLES", ".SH FILES WRITTEN"}) {
            QVERIFY2(page.out.contains(section), section);
        }
        QProcess groff;
        // -ww turns on all warnings, -z suppresses the formatted page and -man loads the manual
        // page macros, so stderr is what remains to check.
        groff.start("groff", {"-ww", "-z", "-man"});
        groff.write(page.out);
        // groff reads the page from stdin and finishes only at its end; with the channel open the
        // wait below would time out.
        groff.closeWriteChannel();
        QVERIFY(groff.waitForFinished(30000));
        QCOMPARE(groff.readAllStandardError(), QByteArray());
    }

    // The completion: --help's options, the subsampling's values, folders for --output-dir,
    // and for a picture the files the program reads.
    void completionOffersHelpsOptions() {
        const QStringList options = Completions({"jpeg-quality", "-"});
        QCOMPARE(QSet<QString>(options.begin(), options.end()), HelpOptions());
        QCOMPARE(Completions({"jpeg-quality", "--subsampling", ""}),
                 (QStringList{"420", "422", "444", "gray"}));
        // By default bash splits "--subsampling=4" at the equals sign, so the completion receives
        // three words after the program's name. The typed 4 rules out gray.
        QCOMPARE(Completions({"jpeg-quality", "--subsampling", "=", "4"}),
                 (QStringList{"420", "422", "444"}));
        QCOMPARE(Completions({"jpeg-quality", "--target-score", ""}), QStringList{});

        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir("photos"));
        // Empty files are enough, as names decide what is offered; b.JPG covers an upper-case
        // extension and notes.txt must be left out for --curve.
        for (const char* name : {"a.png", "b.JPG", "c.heic", "notes.txt"}) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QCOMPARE(Completions({"jpeg-quality", "--curve", ""}, folder.path()),
                 (QStringList{"a.png", "b.JPG", "c.heic", "photos"}));
        QCOMPARE(Completions({"jpeg-quality", "--output-dir", ""}, folder.path()),
                 QStringList{"photos"});
        // Unlike a picture argument, --output also offers files that are not pictures.
        QCOMPARE(Completions({"jpeg-quality", "--output", "n"}, folder.path()),
                 QStringList{"notes.txt"});
    }
};

QTEST_GUILESS_MAIN(TestInstalledFiles)
#include "tst_installed_files.moc"
