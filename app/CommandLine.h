#pragma once

#include "CommandParse.h"

#include <QStringList>

#include <cstdio>

// Runs the command line with `arguments` (without the program's name), writing results to
// `out` and problems to `err`. Returns the exit code: 0 all went well; 1 a file could not be
// read, coded or written, or no quality meets a target (named on `err`, the other files
// still done); 2 a usage error, with a one-line hint.
int RunCommandLine(const QStringList& arguments, std::FILE* out, std::FILE* err);
