#pragma once

#include "CommandRequest.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// The command line's arguments read into a request, apart from running it.

struct UsageError {
    QString problem;
};
struct Help {};
struct Version {};
using ParsedCommand = std::variant<Request, UsageError, Help, Version>;

// The request the arguments (without the program's name) make, or why they make none. Progress
// is shown by default when `stderrIsTerminal`.
ParsedCommand ParseCommandLine(const QStringList& arguments, bool stderrIsTerminal);

// Whether the arguments ask for the command line (any option before a "--") rather than the
// window.
bool WantsCommandLine(const QStringList& arguments);

// What is wrong with the arguments as a command line, if anything (as RunCommandLine says it
// before "; see jpeg-quality --help").
std::optional<QString> CommandLineUsageProblem(const QStringList& arguments);
