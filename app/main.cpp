#include "Unit1.h"

#include <QApplication>

#include <cstdio>

namespace {
// Qt's own message for a missing display is a long platform-plugin error; say it plainly.
bool HasDisplay() {
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}
} // namespace

int main(int argc, char* argv[]) {
    if (!HasDisplay()) {
        std::fputs("jpeg-quality: no display (DISPLAY is not set); to run without a screen, "
                   "use: xvfb-run build/app/jpeg-quality [picture]\n",
                   stderr);
        return 1;
    }
    QApplication Application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("jpeg-quality"));
    // The main window is a top-level window and carries its own task-bar entry.
    TForm1 Form1; // designed values from Unit1.ui, then FormCreate
    if (argc > 1) {
        Form1.OpenPictureFile(QString::fromLocal8Bit(argv[1])); // jpeg-quality photo.png
    }
    Form1.show(); // centred on the screen when first shown
    return Application.exec();
}
