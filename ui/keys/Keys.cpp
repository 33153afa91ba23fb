/*
 * Holds one table of commands with their keys, menu texts and help lines, and builds shortcuts,
 * menu items and the help text from it. InstallViewShortcuts handles the view's own commands and
 * reports each through a single callback; the rest are left to callers such as the menus, which
 * look entries up and pass them to AddKeyAction. Table order is the order of the help lines and of
 * the view's menu items. Install once per panel, since Qt does not activate a key that is bound
 * twice.
 */
#include "Keys.h"

#include "SettingsNames.h"

#include <QAction>
#include <QShortcut>
#include <QStringList>
#include <QWidget>

const std::vector<KeyEntry>& KeyTable() {
    using K = KeyCommand;
    using S = QKeySequence;
    // Built on the first call and kept until the program ends, so references to its entries, such
    // as those KeyOf returns, stay valid.
    static const std::vector<KeyEntry> table = [] {
        // Each entry gives the command, its keys, its menu text, its help line and, for
        // subsampling, the mode. Empty parts have a meaning: no keys leaves only the menu item or
        // the help line, no menu text makes a view command a bare shortcut, and no help adds no
        // line, often because a neighbouring entry's help covers it.
        std::vector<KeyEntry> entries{
            {K::Open,
             {S::Open},
             QStringLiteral("画像を開く…"),
             QStringLiteral("Ctrl+O: 画像ファイルを開く、Ctrl+Q: 終了")},
            {K::Quit, {S(Qt::CTRL | Qt::Key_Q)}, QStringLiteral("終了"), {}},
            {K::Help,
             {S::HelpContents},
             {},
             QStringLiteral("F1: このヘルプ（どのキーでも閉じる）")},
            {K::Fit,
             {S(Qt::Key_F)},
             QStringLiteral("全体を表示"),
             QStringLiteral("F、パネルのダブルクリック: 画像と JPEG を並べて全体を表示")},
            {K::ZoomIn,
             {S::ZoomIn, S(Qt::CTRL | Qt::Key_Equal)},
             {},
             QStringLiteral("Ctrl+ホイール、Ctrl+＋ / Ctrl+－: 拡大・縮小（100〜1600%、"
                            "縮小は全体表示まで）")},
            {K::ZoomOut, {S::ZoomOut}, {}, {}},
            {K::Pan,
             {},
             {},
             QStringLiteral("ドラッグ、ホイール、Ctrl+矢印: 移動（Ctrl+Home / Ctrl+End: "
                            "左上・右下の端へ）")},
            {K::PanLeft, {S(Qt::CTRL | Qt::Key_Left)}, {}, {}},
            {K::PanRight, {S(Qt::CTRL | Qt::Key_Right)}, {}, {}},
            {K::PanUp, {S(Qt::CTRL | Qt::Key_Up)}, {}, {}},
            {K::PanDown, {S(Qt::CTRL | Qt::Key_Down)}, {}, {}},
            {K::FirstCorner, {S(Qt::CTRL | Qt::Key_Home)}, {}, {}},
            {K::LastCorner, {S(Qt::CTRL | Qt::Key_End)}, {}, {}},
            {K::SeedView,
             {S(Qt::CTRL | Qt::Key_0)},
             QStringLiteral("元の表示に戻す"),
             QStringLiteral("Ctrl+0: 元の表示（原寸で左右に並べる）に戻す")},
            {K::ShowOriginal,
             {},
             {},
             QStringLiteral("Space を押している間: 右側に元の画像を表示（A/B 切り替え）")},
            {K::Difference,
             {S(Qt::Key_D)},
             QStringLiteral("差分表示"),
             QStringLiteral("D: 差分表示の切り替え（[ と ] で倍率 ×1〜×16、黒は同一）")},
            {K::GainDown, {S(Qt::Key_BracketLeft)}, {}, {}},
            {K::GainUp, {S(Qt::Key_BracketRight)}, {}, {}},
            {K::Grid,
             {S(Qt::Key_G)},
             QStringLiteral("8×8 ブロックの格子"),
             QStringLiteral("G: 8×8 ブロックの格子（400% 未満では 400% に拡大）")},
            {K::Heat,
             {S(Qt::Key_H)},
             QStringLiteral("スコアのヒートマップ"),
             QStringLiteral("H: スコアのヒートマップ（JPEG 側、赤いほど目立つ劣化）、"
                            "W: 最も悪い 256×256 の所へ（枠で囲む。もう一度で消す）\n")},
            {K::WorstTile, {S(Qt::Key_W)}, QStringLiteral("最も悪い所を囲む"), {}},
            {K::HeatSource,
             {S(Qt::SHIFT | Qt::Key_H)},
             QStringLiteral("ヒートマップを Butteraugli の距離で"),
             QStringLiteral("Shift+H: ヒートマップをスコアと Butteraugli の距離（4 MP まで）で"
                            "切り替え（凡例にどちらかを表示）")},
            {K::Save,
             {S::Save},
             QStringLiteral("JPEG で保存…"),
             QStringLiteral("Ctrl+S: JPEG で保存（パネルの右クリックメニューにも）")},
            {K::Lossless, {}, QStringLiteral("JPEG のまま最適化…"), {}},
        };
        // 1, 2, 3, 4: the subsampling modes in their table's order.
        QStringList keys, names;
        for (const SubsamplingMode& mode : kSubsamplingModes) {
            // The number is taken before the key is added, so the first mode gets 1. Beyond nine
            // modes it would no longer name a single key.
            const QString key = QString::number(keys.size() + 1);
            keys << key;
            names << SubsamplingShortName(mode.subsampling);
            entries.push_back({K::Subsampling,
                               {S(key)},
                               SubsamplingMenuText(mode.subsampling),
                               {},
                               mode.subsampling});
        }
        // The modes share one help line, put on the first of them: with 24 entries before and four
        // modes, 28 - 4 gives index 24. This counts back from the end, so it has to run before the
        // entries below are added, and it needs at least one mode.
        entries[entries.size() - size_t(keys.size())].help =
            QStringLiteral("%1: 色の間引き %2").arg(keys.join(" / "), names.join(" / "));
        entries.insert(
            entries.end(),
            {
                {K::Optimize,
                 {S(Qt::Key_O)},
                 QStringLiteral("ハフマン表を最適化（画素は同じ）"),
                 QStringLiteral("O: ハフマン表の最適化、P: プログレッシブ（どちらも画素は同じ、"
                                "サイズが変わる）")},
                {K::Progressive,
                 {S(Qt::Key_P)},
                 QStringLiteral("プログレッシブ（画素は同じ）"),
                 {}},
                {K::Smallest,
                 {S(Qt::Key_S)},
                 QStringLiteral("最小ファイル"),
                 QStringLiteral(
                     "S: 最小ファイル（スライダーの品質と同じスコア以上で最も小さい標準 "
                     "JPEG を探し、その数値と画像を表示。Ctrl+S でそのファイルを保存）")},
                {K::Metadata,
                 {S(Qt::Key_M)},
                 QStringLiteral("メタデータを残す"),
                 QStringLiteral("M: 保存する JPEG にメタデータ（EXIF）を残す")},
                {K::Display,
                 {S(Qt::Key_V)},
                 QStringLiteral("表示サイズ"),
                 QStringLiteral(
                     "V: 表示サイズ（原寸 / スマートフォン 1170 px / ノート PC 1440 px / "
                     "4K 3840 px）: 数値をその幅に縮小した見え方で測る（画面の画素は"
                     "そのまま）")},
                {K::Curve,
                 {S(Qt::Key_C)},
                 QStringLiteral("品質カーブ"),
                 QStringLiteral(
                     "C: 品質カーブ（全品質のサイズと SSIM / PSNR、目標から品質を選ぶ）")},
                {K::Batch,
                 {S(Qt::Key_B)},
                 QStringLiteral("一括変換…"),
                 QStringLiteral("B: 一括変換（ファイルとフォルダーを同じ規則で）")},
            });
        return entries;
    }();
    return table;
}

// Gives the first entry for the command. Subsampling has one entry per mode, so here it yields
// only the first mode; walk KeyTable to reach the others.
const KeyEntry& KeyOf(KeyCommand command) {
    for (const KeyEntry& entry : KeyTable()) {
        if (entry.command == command) {
            return entry;
        }
    }
    // A command without an entry gets the table's first one, Open, so a new command needs its
    // entry before it is looked up.
    return KeyTable().front();
}

QString KeysHelpText() {
    QStringList lines;
    for (const KeyEntry& entry : KeyTable()) {
        if (!entry.help.isEmpty()) {
            // An entry may end in a newline of its own, as the heat map's does; the join then
            // leaves a blank line after it.
            lines << entry.help;
        }
    }
    return lines.join('\n');
}

// Tells which commands InstallViewShortcuts binds. Those listed are bound elsewhere or, like Pan
// and ShowOriginal, have no keys in the table.
bool IsViewCommand(KeyCommand command) {
    switch (command) {
    case KeyCommand::Open:
    case KeyCommand::Quit:
    case KeyCommand::Help:
    case KeyCommand::Pan:
    case KeyCommand::ShowOriginal:
    case KeyCommand::Save:
    case KeyCommand::Lossless:
    case KeyCommand::Subsampling:
    case KeyCommand::Optimize:
    case KeyCommand::Progressive:
    case KeyCommand::Smallest:
    case KeyCommand::Metadata:
    case KeyCommand::Display:
    case KeyCommand::Curve:
    case KeyCommand::Batch:
        return false;
    // A new command counts as the view's unless it is listed above. If another menu also adds it,
    // its key is bound twice and stops working.
    default:
        return true;
    }
}

// The panel owns the action as its parent. The caller connects the signals.
QAction* AddKeyAction(QWidget& panel, const KeyEntry& entry, bool checkable) {
    auto* action = new QAction(entry.menuText, &panel);
    action->setShortcuts(entry.keys);
    action->setShortcutContext(Qt::WindowShortcut);
    action->setCheckable(checkable);
    // Needed for more than the menu: Qt handles an action's shortcut only once the action has been
    // added to a widget.
    panel.addAction(action);
    return action;
}

QAction* AddMenuSeparator(QWidget& panel) {
    auto* line = new QAction(&panel);
    line->setSeparator(true);
    panel.addAction(line);
    return line;
}

// These become checkable items and are returned by InstallViewShortcuts. Only entries with a menu
// text are tested, so a toggle added here needs one.
bool IsViewToggle(KeyCommand command) {
    return command == KeyCommand::Difference || command == KeyCommand::Grid ||
           command == KeyCommand::Heat || command == KeyCommand::WorstTile ||
           command == KeyCommand::HeatSource;
}

// Commands with a menu text become actions, the others plain shortcuts, and both kinds call `run`.
// The returned toggles let the caller set their check marks to match the view.
std::map<KeyCommand, QAction*> InstallViewShortcuts(QWidget& panel,
                                                    const std::function<void(KeyCommand)>& run) {
    std::map<KeyCommand, QAction*> toggles;
    for (const KeyEntry& entry : KeyTable()) {
        if (!IsViewCommand(entry.command)) {
            continue;
        }
        // Holds its own copies of `run` and the command, since it is called long after this
        // function has returned.
        auto command = [run, command = entry.command] { run(command); };
        if (!entry.menuText.isEmpty()) { // in the panel's menu, with its keys
            const bool toggle = IsViewToggle(entry.command);
            QAction* action = AddKeyAction(panel, entry, toggle);
            // Uses triggered rather than toggled, so setting a check mark from code does not run
            // the command again.
            QObject::connect(action, &QAction::triggered, &panel, command);
            if (toggle) {
                toggles[entry.command] = action;
            }
            continue;
        }
        // One QShortcut for each sequence: ZoomIn has two, the standard one and Ctrl+=, and both
        // run the same command.
        for (const QKeySequence& keys : entry.keys) {
            auto* key = new QShortcut(keys, &panel);
            key->setContext(Qt::WindowShortcut);
            QObject::connect(key, &QShortcut::activated, &panel, command);
        }
    }
    // Closes the view's block, so that actions added to the panel afterwards start a new section
    // of the menu.
    AddMenuSeparator(panel);
    return toggles;
}
