#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What Label2 tells before the figures about the picture and the view.
struct ViewNotes {
    bool fileDeleted = false;
    QString damageNote, damageToolTip;    // ProblemText.h's; empty for a sound file
    bool copyOutside = false;             // the copy lies outside the panel (the seed view)
    std::optional<double> zoom;           // inspecting, at this zoom (1 = 100 %)
    std::optional<double> worstTileScore; // inspecting, the worst tile outlined
    bool original = false;                // inspecting, Space held
    int differenceGain = 0;               // inspecting, the difference shown at this gain
    QString settings;                     // the settings that are not the default, named
    // 最小ファイル is on: searching (no saving yet), or found, `smallestSaving` % against
    // libjpeg's file at the same score (below 0: smaller), made as `smallestRecipe` says.
    bool smallest = false;
    std::optional<double> smallestSaving;
    QString smallestRecipe;
};

// Label2's notes: `prefixes` to put before the figures, longest first (long forms, short forms,
// then the essential notes in their tiniest forms: the settings go first when there is no
// room), and the tooltip's notes, each to go before the ones given after it.
struct LabelNotes {
    QStringList prefixes;
    QStringList toolTipNotes;
};
LabelNotes NotesOf(const ViewNotes& view);
