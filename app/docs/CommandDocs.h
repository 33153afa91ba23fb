#pragma once

#include <QString>

// The manual page (troff, man(7) macros) and the bash completion, written from the command
// line's table (CommandTable.h) when the program is built.
QString ManualPage(const QString& version);
QString BashCompletion();
