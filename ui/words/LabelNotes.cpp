/*
 * Turns the state of the view into the notes put before the figures and the notes of the tooltip.
 * Each condition that holds adds a note in up to three lengths, and most also add a tooltip text.
 * The notes are then joined into whole-line prefixes, longest first, for a caller to try against
 * the room it has. The order of the conditions is therefore the order of the words on the line and
 * in the tooltip.
 */
#include "LabelNotes.h"

#include <algorithm>
#include <cmath>
#include <vector>

LabelNotes NotesOf(const ViewNotes& view) {
    // Each note in a long and a short form (and a tiny one to stand beside the size at the
    // designed width).
    struct Note {
        QString longForm, shortForm, tinyForm; // no tiny form: the short one
        bool essential = true;
    };
    std::vector<Note> notes;
    LabelNotes told;
    if (view.fileDeleted) {
        notes.push_back({QStringLiteral("ファイルが削除されました"), QStringLiteral("削除済み"),
                         QStringLiteral("削除")});
        told.toolTipNotes << QStringLiteral(
            "ファイルが削除されました。画像はメモリにあり、保存できます。");
    }
    if (!view.damageNote.isEmpty()) {
        notes.push_back({view.damageNote, view.damageNote, {}});
        told.toolTipNotes << QStringLiteral(
                                 "このファイルは壊れています。読めた部分を表示しています") +
                                 view.damageToolTip;
    }
    // A copy outside the panel takes precedence over the inspection notes: zoom, worst tile,
    // original and difference are left out while it holds, even when they are set.
    if (view.copyOutside) {
        notes.push_back({QStringLiteral("JPEG は枠外 → F で並べる"), QStringLiteral("枠外 → F"),
                         QStringLiteral("枠外F")});
        told.toolTipNotes << QStringLiteral(
            "JPEG にした画像は、パネルの右の外にあります。\n"
            "ウィンドウを広げるか、F キー（またはパネルのダブルクリック）で"
            "並べて表示します。");
    } else if (view.zoom) {
        // At least 1 %, so a tiny zoom is never shown as nothing: 0.004 gives 0.4, rounds to 0 and
        // reads "1 %".
        const QString zoom = QStringLiteral("%1 %").arg(std::max(1, qRound(*view.zoom * 100)));
        notes.push_back({zoom, zoom, {}});
        if (view.worstTileScore) {
            const QString value = QString::number(*view.worstTileScore, 'f', 1);
            notes.push_back({QStringLiteral("最悪の所 スコア %1").arg(value),
                             QStringLiteral("最悪 %1").arg(value),
                             {}});
        }
        if (view.original) {
            notes.push_back({QStringLiteral("元画像"), QStringLiteral("元画像"), {}});
        } else if (view.differenceGain > 0) {
            const QString gain = QStringLiteral("差分 ×%1").arg(view.differenceGain);
            notes.push_back({gain, gain, {}});
        }
    }
    if (view.smallest && !view.smallestSaving) {
        notes.push_back({QStringLiteral("最小ファイルを探索中…"), QStringLiteral("最小 探索中…"),
                         QStringLiteral("最小…")});
        told.toolTipNotes << QStringLiteral(
            "最小ファイル: スライダーの品質の標準 JPEG と同じスコア以上で最も小さい標準 JPEG を"
            "探しています。見つかるまでは標準 JPEG の数値と画像です。");
    } else if (view.smallest) {
        // The sign is written apart from the absolute value to get a true minus sign: -12.34
        // becomes "−12.3 %", 3 becomes "+3.0 %". Exactly 0 takes the minus.
        const QString saving = QStringLiteral("%1%2 %")
                                   .arg(*view.smallestSaving <= 0 ? QStringLiteral("−") : "+")
                                   .arg(std::abs(*view.smallestSaving), 0, 'f', 1);
        notes.push_back({QStringLiteral("最小ファイル %1").arg(saving),
                         QStringLiteral("最小 %1").arg(saving), QStringLiteral("最小")});
        told.toolTipNotes << QStringLiteral("最小ファイル: %1\n数値と画像はこのファイルのもので、"
                                            "Ctrl+S で保存されます。標準 JPEG（同じスコア以上）"
                                            "より %2")
                                 .arg(view.smallestRecipe, saving);
    }
    if (!view.settings.isEmpty()) {
        // The one note that is not essential, so the last and shortest prefix omits it.
        notes.push_back({view.settings, view.settings, {}, false});
    }
    QStringList longParts, shortParts, essentialParts;
    for (const Note& note : notes) {
        longParts << note.longForm;
        shortParts << note.shortForm;
        if (note.essential) {
            essentialParts << (note.tinyForm.isEmpty() ? note.shortForm : note.tinyForm);
        }
    }
    // Equal lines are kept once and empty ones dropped. With settings alone, the long and short
    // lines are the same and the essential one is empty, which leaves a single prefix; without
    // notes the list stays empty.
    for (const QStringList& parts : {longParts, shortParts, essentialParts}) {
        const QString prefix = parts.join(QStringLiteral(" · "));
        if (!prefix.isEmpty() && !told.prefixes.contains(prefix)) {
            told.prefixes << prefix;
        }
    }
    return told;
}
