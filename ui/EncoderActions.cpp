/*
 * Builds the encoder's right-click menu on a panel and turns its check marks back into encoder
 * settings. The constructor adds the actions in menu order and routes their changes to
 * SettingsChanged. The choices are stored only in the actions, so Settings and KeepMetadata read
 * them afresh on each call.
 */
#include "EncoderActions.h"

#include <QAction>
#include <QActionGroup>
#include <QWidget>

EncoderActions::EncoderActions(QWidget* panel) : QObject(panel) {
    // Adding the item to the panel puts it in the menu and also makes its shortcut work while the
    // panel's window is active, whichever widget has the focus.
    auto action = [panel](const QString& text, const QKeySequence& keys, bool checkable) {
        auto* item = new QAction(text, panel);
        item->setShortcut(keys);
        item->setShortcutContext(Qt::WindowShortcut);
        item->setCheckable(checkable);
        panel->addAction(item);
        return item;
    };
    auto separator = [panel] {
        auto* line = new QAction(panel);
        line->setSeparator(true);
        panel->addAction(line);
    };
    Save = action(QStringLiteral("JPEG で保存…"), QKeySequence::Save, false);
    separator();
    Subsampling = new QActionGroup(this);
    const std::pair<const char*, JpegSettings::Subsampling> modes[] = {
        {"4:2:0（標準）", JpegSettings::Subsampling::S420},
        {"4:2:2", JpegSettings::Subsampling::S422},
        {"4:4:4（色のにじみなし）", JpegSettings::Subsampling::S444},
        {"グレー", JpegSettings::Subsampling::Grey}};
    // Qt's digit keys are consecutive, so the modes get 1, 2, 3 and 4 in table order; reordering
    // the table moves the shortcuts.
    int key = Qt::Key_1;
    for (const auto& [text, mode] : modes) {
        QAction* item = action(QString::fromUtf8(text), QKeySequence(key++), true);
        item->setData(static_cast<int>(mode));
        item->setChecked(mode == JpegSettings::Subsampling::S420);
        Subsampling->addAction(item);
    }
    separator();
    Optimize =
        action(QStringLiteral("ハフマン表を最適化（画素は同じ）"), QKeySequence(Qt::Key_O), true);
    Progressive =
        action(QStringLiteral("プログレッシブ（画素は同じ）"), QKeySequence(Qt::Key_P), true);
    separator();
    Metadata = action(QStringLiteral("メタデータを残す"), QKeySequence(Qt::Key_M), true);
    Metadata->setToolTip(
        QStringLiteral("保存する JPEG に元の EXIF（撮影日時、位置情報など）を残す"));

    // Connected after the initial check mark is set, so construction reports no change.
    for (QAction* item : {Optimize, Progressive, Metadata}) {
        connect(item, &QAction::toggled, this, &EncoderActions::SettingsChanged);
    }
    connect(Subsampling, &QActionGroup::triggered, this, &EncoderActions::SettingsChanged);
    panel->setContextMenuPolicy(Qt::ActionsContextMenu);
}

JpegSettings EncoderActions::Settings() const {
    JpegSettings settings;
    // The group is exclusive by default, and each item's data holds its enum value as an int. With
    // no mode checked, the default subsampling stands.
    if (const QAction* mode = Subsampling->checkedAction()) {
        settings.subsampling = static_cast<JpegSettings::Subsampling>(mode->data().toInt());
    }
    settings.optimizeHuffman = Optimize->isChecked();
    settings.progressive = Progressive->isChecked();
    return settings;
}

bool EncoderActions::KeepMetadata() const {
    return Metadata->isChecked();
}
