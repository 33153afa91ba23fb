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
