#pragma once

#include "JpegSettings.h"

#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <vector>

class QAction;
class QWidget;

// Everything a key does in the window, in one table: its keys, its entry in the panel's menu
// (if it has one) and its line of the F1 help.
enum class KeyCommand {
    Open,
    Quit,
    Help,
    Fit,
    ZoomIn,
    ZoomOut,
    Pan, // dragging and the wheel: the help's line only
    PanLeft,
    PanRight,
    PanUp,
    PanDown,
    FirstCorner,
    LastCorner,
    SeedView,
    ShowOriginal, // Space held: the panel's and the window's own key handling
    Difference,
    GainDown,
    GainUp,
    Grid,
    Heat,
    WorstTile,
    HeatSource, // the heat map from Butteraugli's distances in place of the score's
    Save,
    Lossless,
    Subsampling, // one entry for each mode
    Optimize,
    Progressive,
    Smallest, // the smallest file for the slider's look, in place of libjpeg's own
    Metadata,
    Display, // the display the measures judge at: its submenu, and a key through its sizes
    Curve,
    Batch,
};

struct KeyEntry {
    KeyCommand command;
    QList<QKeySequence> keys;                   // empty: not a shortcut of its own
    QString menuText;                           // empty: not in the panel's menu
    QString help;                               // its F1 line; empty: told by the line before
    JpegSettings::Subsampling subsampling = {}; // the mode of a Subsampling entry
};

// In the order the F1 help lists them.
const std::vector<KeyEntry>& KeyTable();
const KeyEntry& KeyOf(KeyCommand command);

// The F1 help, line by line from the table.
QString KeysHelpText();

// The inspection view's keys as actions of the panel (in its menu where the table gives them
// an entry), working in the whole window whichever control has the focus. Left out are the
// keys a focused control owns: Space and Enter on the button, plain arrows, Page Up/Down, Home
// and End on the slider. Space (held) is the panel's own key, handed on to it by the window
// when the slider has the focus.
// The view's switches (IsViewToggle) have check marks in the menu: their actions are returned,
// for the panel to keep their marks as the view is.
std::map<KeyCommand, QAction*> InstallViewShortcuts(QWidget& panel,
                                                    const std::function<void(KeyCommand)>& run);

// An entry of the table as an action of `panel`, window-wide, with its menu text and keys,
// added at the end of the panel's menu (Qt's insertAction moves it elsewhere).
QAction* AddKeyAction(QWidget& panel, const KeyEntry& entry, bool checkable = false);
// A separator at the end of the panel's menu.
QAction* AddMenuSeparator(QWidget& panel);

// Whether `command` is one of the view's (run by the panel), rather than the window's or the
// encoder menu's.
bool IsViewCommand(KeyCommand command);
// Whether `command` switches something of the view on and off (D, G, H, W).
bool IsViewToggle(KeyCommand command);
