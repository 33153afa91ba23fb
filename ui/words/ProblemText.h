#pragma once

#include "FiguresText.h"
#include "ReadProblem.h"

#include <QString>

// Why a file shows nothing, in Label2's words: the short reason ("TIFF は読めません",
// "ファイルがありません", ...) and, in the tooltip, the whole one with the file's name.
LabelText ProblemText(const ReadProblem& problem, const QString& path);

// Why the system refused a write (an errno), in Japanese: "ディスクがいっぱいです".
QString SystemErrorText(int error);

// Several pictures named where one is shown.
LabelText OnePictureAtATimeText();

// A picture shown although its file is damaged: Label2's short note, and the tooltip's and
// the save confirmation's longer one with the decoder's message. Empty when not damaged.
QString DamageNote(const ReadProblem& problem);
QString DamageToolTip(const ReadProblem& problem);
