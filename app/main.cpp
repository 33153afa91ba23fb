#include "CommandLine.h"
#include "DisplayCheck.h"
#include "JapaneseTranslation.h"
#include "Unit1.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>

#include <cstdio>

int main(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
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
    QApplication Application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("jpeg-quality"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/jpeg-quality.png")));
    InstallJapaneseQtTranslation(Application);
    // The main window is a top-level window and carries its own task-bar entry.
    TForm1 Form1; // designed values from Unit1.ui, then FormCreate
    if (!arguments.isEmpty()) {
        Form1.OpenPictureFile(arguments.first()); // jpeg-quality photo.png
    }
    Form1.show(); // centred on the screen when first shown
    return Application.exec();
}
