/*
 * Binds keys to the panel's view operations and holds the help text shown for them. Each binding
 * is a QShortcut owned by the panel whose handler calls straight into the panel, so no state is
 * kept here. InstallViewShortcuts must run once per panel: a second run would bind each key twice,
 * and Qt then reports an ambiguous shortcut instead of activating it.
 */
#include "ViewShortcuts.h"

#include "Unit1.h"

#include <QShortcut>

void InstallViewShortcuts(TMyPanel& panel) {
    auto shortcut = [&panel](const QKeySequence& keys, auto action) {
        auto* key = new QShortcut(keys, &panel);
        key->setContext(Qt::WindowShortcut);
        QObject::connect(key, &QShortcut::activated, &panel, action);
    };
    TMyPanel* view = &panel;
    // The middle of the panel's left half, worked out at each key press so that it follows a
    // resize: (200, 300) in an 800x600 panel.
    const auto centre = [view] { return QPointF(view->width() / 4.0, view->height() / 2.0); };
    shortcut(QKeySequence::ZoomIn, [view, centre] { view->ZoomBy(1, centre()); });
    // A second binding for zooming in, for keyboards where plus is Shift on the equals key.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), [view, centre] { view->ZoomBy(1, centre()); });
    shortcut(QKeySequence::ZoomOut, [view, centre] { view->ZoomBy(-1, centre()); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_0), [view] { view->ShowSeedView(); });
    shortcut(QKeySequence(Qt::Key_D), [view] { view->ToggleDifference(); });
    shortcut(QKeySequence(Qt::Key_BracketLeft), [view] { view->ChangeDifferenceGain(-1); });
    shortcut(QKeySequence(Qt::Key_BracketRight), [view] { view->ChangeDifferenceGain(1); });
    shortcut(QKeySequence(Qt::Key_G), [view] { view->ToggleGrid(); });
    shortcut(QKeySequence(Qt::Key_F), [view] { emit view->FitRequested(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Left), [view] { view->PanByViewportQuarters(-1, 0); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Right), [view] { view->PanByViewportQuarters(1, 0); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Up), [view] { view->PanByViewportQuarters(0, -1); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Down), [view] { view->PanByViewportQuarters(0, 1); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Home), [view] { view->ShowCorner(false); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_End), [view] { view->ShowCorner(true); });
}

// A string literal with static lifetime, so the caller must not free it. It is not derived from
// the bindings above: changing a key means editing both.
const char* ViewKeysHelpText() {
    return "F1: このヘルプ（どのキーでも閉じる）\n"
           "F、パネルのダブルクリック: 画像と JPEG を並べて全体を表示\n"
           "Ctrl+ホイール、Ctrl+＋ / Ctrl+－: 拡大・縮小（100〜1600%、縮小は全体表示まで）\n"
           "ドラッグ、ホイール、Ctrl+矢印: 移動（Ctrl+Home / Ctrl+End: 左上・右下の端へ）\n"
           "Ctrl+0: 元の表示（原寸で左右に並べる）に戻す\n"
           "Space を押している間: 右側に元の画像を表示（A/B 切り替え）\n"
           "D: 差分表示の切り替え（[ と ] で倍率 ×1〜×16、黒は同一）\n"
           "G: 8×8 ブロックの格子（400% 未満では 400% に拡大）\n"
           "\n"
           "Ctrl+S: JPEG で保存（パネルの右クリックメニューにも）\n"
           "1 / 2 / 3 / 4: 色の間引き 4:2:0 / 4:2:2 / 4:4:4 / グレー\n"
           "O: ハフマン表の最適化、P: プログレッシブ（どちらも画素は同じ、サイズが変わる）\n"
           "M: 保存する JPEG にメタデータ（EXIF）を残す\n"
           "C: 品質カーブ（全品質のサイズと SSIM / PSNR、目標から品質を選ぶ）";
}
