/*
 * Fills the panel's context menu with the save and encoder choices and reads them back as
 * settings. The actions appear in the order they are added, and their check marks are the only
 * store, read afresh by each getter. SettingsChanged carries no values, so a listener has to call
 * the getters to learn what changed.
 */
#include "EncoderMenu.h"

#include "Keys.h"

#include <QAction>
#include <QActionGroup>
#include <QStringList>
#include <QWidget>

// How the window names a subsampling mode: briefly in Label2 and the help, and in the menu.
EncoderMenu::EncoderMenu(QWidget* panel) : QObject(panel) {
    auto action = [panel](const KeyEntry& entry, bool checkable) {
        return AddKeyAction(*panel, entry, checkable);
    };
    auto separator = [panel] { AddMenuSeparator(*panel); };
    Save = action(KeyOf(KeyCommand::Save), false);
    Lossless = action(KeyOf(KeyCommand::Lossless), false);
    // Greyed until code outside this class enables it through the public pointer.
    Lossless->setEnabled(false);
    separator();
    Subsampling = new QActionGroup(this);
    // KeyOf would give only the first subsampling entry, so the table is walked to collect them
    // all.
    for (const KeyEntry& entry : KeyTable()) {
        if (entry.command == KeyCommand::Subsampling) {
            QAction* item = action(entry, true);
            item->setData(static_cast<int>(entry.subsampling));
            item->setChecked(entry.subsampling == JpegSettings().subsampling);
            Subsampling->addAction(item);
        }
    }
    separator();
    Optimize = action(KeyOf(KeyCommand::Optimize), true);
    Progressive = action(KeyOf(KeyCommand::Progressive), true);
    separator();
    Smallest = action(KeyOf(KeyCommand::Smallest), true);
    Smallest->setToolTip(QStringLiteral(
        "スライダーの品質の標準 JPEG と同じスコア以上で、最も小さい標準 JPEG（表、トレリス、"
        "色の間引きを画像ごとに選ぶ）"));
    separator();
    Metadata = action(KeyOf(KeyCommand::Metadata), true);
    Metadata->setToolTip(
        QStringLiteral("保存する JPEG に元の EXIF（撮影日時、位置情報など）を残す"));

    for (QAction* item : {Optimize, Progressive, Smallest, Metadata}) {
        connect(item, &QAction::toggled, this, &EncoderMenu::SettingsChanged);
    }
    // The group's triggered comes once per pick; toggled would come twice, for the mode unchecked
    // and the mode checked.
    connect(Subsampling, &QActionGroup::triggered, this, &EncoderMenu::SettingsChanged);
    // Makes Qt build the context menu from the actions added to the panel.
    panel->setContextMenuPolicy(Qt::ActionsContextMenu);
}

JpegSettings EncoderMenu::Settings() const {
    JpegSettings settings;
    // With no mode checked, the default of JpegSettings stands.
    if (const QAction* mode = Subsampling->checkedAction()) {
        settings.subsampling = static_cast<JpegSettings::Subsampling>(mode->data().toInt());
    }
    settings.optimizeHuffman = Optimize->isChecked();
    settings.progressive = Progressive->isChecked();
    return settings;
}

bool EncoderMenu::KeepMetadata() const {
    return Metadata->isChecked();
}

bool EncoderMenu::SmallestFile() const {
    return Smallest->isChecked();
}
