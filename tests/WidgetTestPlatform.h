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

// The panel as it looks once its picture file has been read (reading runs on a worker).
inline QImage GrabPanel(TMyPanel& panel) {
    (void)QTest::qWaitFor([&] { return panel.ShowsCurrentFile(); }, 20000); // callers check pixels
    return panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
}
