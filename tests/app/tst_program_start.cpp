#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// Whether the program holds or handles SIGTERM yet. Before its first moment (the loader, the
// sanitizer's own start, which can take longer than the wait below) no program can: the
// signal's default action ends it.
bool TakesSigterm(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return false;
    }
    const quint64 sigterm = 1ull << (SIGTERM - 1);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if ((line.startsWith("SigBlk:") || line.startsWith("SigCgt:")) &&
            (line.mid(7).trimmed().toULongLong(nullptr, 16) & sigterm)) {
            return true;
        }
    }
    return false;
}

} // namespace

// The program started as a person starts it, where no window can be opened.
class TestProgramStart : public QObject {
    Q_OBJECT

private slots:
    void noDisplayIsSaidInOneLine_data() {
        QTest::addColumn<QString>("display");
        QTest::newRow("DISPLAY not set") << QString();
        QTest::newRow("DISPLAY naming a server that has gone") << QStringLiteral(":97");
    }
    void noDisplayIsSaidInOneLine() {
        QFETCH(QString, display);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY"}) {
            environment.remove(name);
        }
        if (!display.isEmpty()) {
            environment.insert("DISPLAY", display);
        }
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(PROGRAM, {});
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        const QByteArray error = program.readAllStandardError();
        QCOMPARE(error.count('\n'), 1);
        QVERIFY2(error.startsWith("jpeg-quality: no display"), error.constData());
    }

    // A bad argument for the window: one line on the error stream, and the window opens all
    // the same (Label2 says it too).
    void badArgumentIsSaidInOneLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("missing") << QStringList{"/nonexistent/photo.png"}
                                 << QByteArray("/nonexistent/photo.png: no such file");
        QTest::newRow("a folder") << QStringList{"/tmp"} << QByteArray("/tmp: not a regular file");
        QTest::newRow("two pictures")
            << QStringList{"/tmp/a.png", "/tmp/b.png"} << QByteArray("one picture at a time");
    }
    void badArgumentIsSaidInOneLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, said);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!environment.contains("QT_QPA_PLATFORM")) {
            environment.insert("QT_QPA_PLATFORM", "offscreen");
        }
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(PROGRAM, arguments);
        QVERIFY(program.waitForStarted(10000));
        QByteArray error;
        QTRY_VERIFY_WITH_TIMEOUT((error += program.readAllStandardError()).contains(said), 10000);
        QCOMPARE(program.state(), QProcess::Running); // the window stays open
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(10000));
        error += program.readAllStandardError();
        QCOMPARE(error.count("jpeg-quality:"), 1);
    }

    // SIGTERM ends the window within 2 s whatever it is doing: idle, reading a large picture,
    // or computing its figures (on one thread when the suite runs with one).
    void endsSoonOnSigterm_data() {
        QTest::addColumn<bool>("picture");
        QTest::addColumn<int>("afterMs");
        QTest::newRow("idle") << false << 300;
        QTest::newRow("reading a large picture") << true << 50;
        QTest::newRow("its figures running") << true << 700;
    }
    void endsSoonOnSigterm() {
        QFETCH(bool, picture);
        QFETCH(int, afterMs);
        QTemporaryDir dir;
        const QString path = dir.filePath("large.bmp");
        if (picture) {
            QImage large(5000, 4000, QImage::Format_RGB32);
            QPainter painter(&large);
            painter.fillRect(large.rect(), QLinearGradient(0, 0, 5000, 4000));
            for (int i = 0; i < 400; ++i) {
                painter.fillRect(QRect((i * 7919) % 5000, (i * 104729) % 4000, 97, 61),
                                 QColor::fromHsv(i % 360, 200, 200));
            }
            painter.end();
            QVERIFY(large.save(path));
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!environment.contains("QT_QPA_PLATFORM")) {
            environment.insert("QT_QPA_PLATFORM", "offscreen");
        }
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(PROGRAM, picture ? QStringList{path} : QStringList{});
        QVERIFY(program.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(TakesSigterm(program.processId()), 10000);
        QTest::qWait(afterMs);
        QCOMPARE(program.state(), QProcess::Running);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(::kill(static_cast<pid_t>(program.processId()), SIGTERM), 0);
        QVERIFY(program.waitForFinished(10000));
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestProgramStart)
#include "tst_program_start.moc"
