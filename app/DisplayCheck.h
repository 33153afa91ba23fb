#pragma once

// Whether the program can open a window: a display it can connect to, or a platform chosen
// in QT_QPA_PLATFORM. Qt itself aborts when the display cannot be opened.
bool CanOpenDisplay();
