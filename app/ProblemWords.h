#pragma once

#include "JpegFileWriter.h"
#include "ReadProblem.h"

#include <QString>

// The command line's words for what went wrong, after "jpeg-quality: FILE: ".
QString InEnglish(const ReadProblem& problem);
QString InEnglish(const JpegWriteResult& result);
// Why the system refused a write (an errno), as a person says it.
QString SystemErrorWords(int error);
// Why a picture has no JPEG: too wide or too high.
QString NotCodableWords();
// The warning for a damaged file that still gave a picture.
QString DamageWarning(const ReadProblem& problem);
