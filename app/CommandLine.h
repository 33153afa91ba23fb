#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

// Whether the arguments ask for the command line (any option before a "--") rather than the
// window.
bool WantsCommandLine(const QStringList& arguments);

// What is wrong with the arguments as a command line, if anything (as RunCommandLine says it
// before "; see jpeg-quality --help").
std::optional<QString> CommandLineUsageProblem(const QStringList& arguments);

// The command line's help, as --help prints it.
QString CommandLineHelp();

// Runs the command line with `arguments` (without the program's name), writing results to
// `out` and problems to `err`. Returns the exit code: 0 all went well; 1 a file could not be
// read, coded or written, or no quality meets a target (named on `err`, the other files
// still done); 2 a usage error, with a one-line hint.
int RunCommandLine(const QStringList& arguments, std::FILE* out, std::FILE* err);
