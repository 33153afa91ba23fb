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

// The panel as it looks once its picture file has been read (reading runs on a worker).
inline QImage GrabPanel(TMyPanel& panel) {
    (void)QTest::qWaitFor([&] { return panel.ShowsCurrentFile(); }, 20000); // callers check pixels
    return panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
}
