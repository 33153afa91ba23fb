#pragma once

class TMyPanel;

// The inspection view's keys as shortcuts of the panel's window, so they work whichever
// control has the focus. Left out are the keys a focused control owns: Space and Enter on the
// button, plain arrows, Page Up/Down, Home and End on the slider. Space (held) is the
// panel's own key, handed on to it by the window when the slider has the focus.
void InstallViewShortcuts(TMyPanel& panel);

// The keys' help, as the F1 window shows it.
const char* ViewKeysHelpText();
