#include <QProcess>
#include <QtTest>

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
};

QTEST_GUILESS_MAIN(TestProgramStart)
#include "tst_program_start.moc"
