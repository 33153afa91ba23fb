#include "CommandLine.h"
#include "DisplayCheck.h"
#include "FileNames.h"
#include "JapaneseTranslation.h"
#include "ProblemWords.h"
#include "QuitSignals.h"
#include "Unit1.h"
#include "WorkerPools.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>

namespace {
// Background work still running when the window has closed was asked to stop with it; what
// cannot stop at once (a large file half read) is not waited for long.
constexpr int kEndWaitMs = 1500;
} // namespace

int main(int argc, char* argv[]) {
    GiveLargeBuffersBack();
    // Arguments as the system gives them: a file name need not be UTF-8 (FileNames.h).
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments << NameFromBytes(QByteArray(argv[i]));
    }
    // Options: the command line, which needs no display at all.
    if (WantsCommandLine(arguments)) {
        QCoreApplication Application(argc, argv);
        return RunCommandLine(arguments, stdout, stderr);
    }
    // Qt's own message for a missing display is a long platform-plugin error, then an abort;
    // say it plainly.
    if (!CanOpenDisplay()) {
        std::fputs("jpeg-quality: no display can be opened (DISPLAY is not set, or its X server "
                   "does not answer); to run without a screen, use: xvfb-run jpeg-quality "
                   "[picture]\n",
                   stderr);
        return 1;
    }
    HoldQuitSignals();
    QApplication Application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("jpeg-quality"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/jpeg-quality.png")));
    InstallJapaneseQtTranslation(Application);
    QuitOnSignals();
    int status = 0;
    {
        // The main window is a top-level window and carries its own task-bar entry.
        TForm1 Form1; // designed values from Unit1.ui, then FormCreate
        arguments.removeOne(QStringLiteral("--"));
        if (arguments.size() > 1) {
            std::fputs("jpeg-quality: one picture at a time in the window; use --curve for "
                       "several\n",
                       stderr);
            Form1.TellOnePictureAtATime();
        } else if (arguments.size() == 1) { // jpeg-quality photo.png
            const ReadProblem problem = Form1.OpenPictureFile(arguments.first());
            if (problem.kind != ReadProblem::Kind::None) {
                std::fprintf(stderr, "jpeg-quality: %s: %s\n", qPrintable(arguments.first()),
                             qPrintable(InEnglish(problem)));
            }
        }
        Form1.show(); // centred on the screen when first shown
        status = Application.exec();
    } // the window's jobs are asked to stop as it goes
    if (!WaitForWorkerPools(kEndWaitMs)) {
        std::fflush(nullptr);
        std::_Exit(
            status); // a save cut short leaves its target as it was: files are replaced whole
    }
    return status;
}
