#pragma once

#include <QtGlobal>

// Widget tests run on the offscreen platform unless the caller chose one (the X server run
// sets QT_QPA_PLATFORM=xcb).
inline const bool kTestPlatformChosen = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    return true;
}();

#include "Unit1.h"

#include <QTest>

// A panel styled as the main window styles its own (white, its own background), at the
// seed window's size, shown in `window`.
inline void ShowLikeTheWindowsPanel(TMyPanel& panel, QWidget& window) {
    QPalette palette = panel.palette();
    palette.setColor(QPalette::Window, Qt::white);
    panel.setPalette(palette);
    panel.setAutoFillBackground(true);
    panel.setGeometry(0, 0, 454, 301);
    panel.show();
    window.resize(454, 301);
    window.show();
}

// The panel as it looks once its picture file has been read and the copy in view made (both
// run on workers).
inline QImage GrabPanel(TMyPanel& panel) {
    (void)QTest::qWaitFor(
        [&] { return panel.ShowsCurrentFile() && !panel.Document()->CopyPending(); },
        20000); // callers check pixels
    return panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// `window` shown at `size` and made the active window, so that its shortcuts take the keys.
inline bool ShowActive(QWidget& window, const QSize& size) {
    window.resize(size);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        return false;
    }
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

// Opens `path` in `form` as a program argument would, and waits until its picture is read.
inline bool OpenAndRead(TForm1& form, const QString& path) {
    form.OpenPictureFile(path);
    const TMyPanel* panel = form.findChild<TMyPanel*>("MyPanel");
    return QTest::qWaitFor(
        [&] { return panel->ShowsCurrentFile() && !panel->ShownPicture().pixels.isNull(); });
}
