#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A program run to its end as a script runs it: its exit code and what it printed. Code -1 when
// it did not end by itself within two minutes.
struct ProgramResult {
    int code = -1;
    QByteArray out, err;
};

// Without a display, as on a server, unless `environment` says otherwise.
inline QProcessEnvironment WithoutDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        environment.remove(name);
    }
    return environment;
}

inline ProgramResult RunProgram(const QString& program, const QStringList& arguments,
                                const QProcessEnvironment& environment = WithoutDisplay()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        return {};
    }
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}
