/*
 * Builds the panel's right-click menu from the key table and puts encoder settings into words.
 * Each action takes its text and shortcuts from the entry KeyOf returns for its command, so the
 * menu holds no key or caption of its own. Settings and KeepMetadata read the check marks on
 * demand, and SettingsChanged tells when to read them again. The naming functions work from the
 * values alone and need no menu.
 */
#include "EncoderMenu.h"

#include "Keys.h"

#include <QAction>
#include <QActionGroup>
#include <QStringList>
#include <QWidget>

namespace {
// How the window names a subsampling mode: in the menu, and briefly in Label2.
QString SubsamplingShortName(JpegSettings::Subsampling subsampling) {
    return subsampling == JpegSettings::Subsampling::Grey
               ? QStringLiteral("グレー")
               : QString::fromLatin1(ModeOf(subsampling).notation);
}
} // namespace

// Adds a remark to the short name for two modes only; the others, grey among them, appear under
// the short name alone.
QString SubsamplingMenuText(JpegSettings::Subsampling subsampling) {
    switch (subsampling) {
    case JpegSettings::Subsampling::S420:
        return SubsamplingShortName(subsampling) + QStringLiteral("（標準）");
    case JpegSettings::Subsampling::S444:
        return SubsamplingShortName(subsampling) + QStringLiteral("（色のにじみなし）");
    default:
        return SubsamplingShortName(subsampling);
    }
}

// Names only what departs from the plain case: with the default subsampling and both flags off the
// result is empty, and with both flags on it is "最適化 · プログレッシブ".
QString SettingsShortName(const JpegSettings& settings) {
    QStringList parts;
    if (settings.subsampling != JpegSettings().subsampling) {
        parts << SubsamplingShortName(settings.subsampling);
    }
    if (settings.optimizeHuffman) {
        parts << QStringLiteral("最適化");
    }
    if (settings.progressive) {
        parts << QStringLiteral("プログレッシブ");
    }
    return parts.join(QStringLiteral(" · "));
}

EncoderMenu::EncoderMenu(QWidget* panel) : QObject(panel) {
    auto action = [panel](KeyCommand command, bool checkable) {
        const KeyEntry& entry = KeyOf(command);
        auto* item = new QAction(entry.menuText, panel);
        item->setShortcuts(entry.keys);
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
    // The panel's context menu lists actions in the order they were added, so the order of these
    // calls is the order of the menu.
    Save = action(KeyCommand::Save, false);
    separator();
    Subsampling = new QActionGroup(this);
    const std::pair<KeyCommand, JpegSettings::Subsampling> modes[] = {
        {KeyCommand::Subsampling420, JpegSettings::Subsampling::S420},
        {KeyCommand::Subsampling422, JpegSettings::Subsampling::S422},
        {KeyCommand::Subsampling444, JpegSettings::Subsampling::S444},
        {KeyCommand::Grey, JpegSettings::Subsampling::Grey}};
    for (const auto& [command, mode] : modes) {
        QAction* item = action(command, true);
        item->setData(static_cast<int>(mode));
        // The initial mode comes from a default JpegSettings, the same value SettingsShortName
        // compares with, so the menu's starting mode is the one left unnamed there.
        item->setChecked(mode == JpegSettings().subsampling);
        Subsampling->addAction(item);
    }
    separator();
    Optimize = action(KeyCommand::Optimize, true);
    Progressive = action(KeyCommand::Progressive, true);
    separator();
    Metadata = action(KeyCommand::Metadata, true);
    Metadata->setToolTip(
        QStringLiteral("保存する JPEG に元の EXIF（撮影日時、位置情報など）を残す"));

    for (QAction* item : {Optimize, Progressive, Metadata}) {
        connect(item, &QAction::toggled, this, &EncoderMenu::SettingsChanged);
    }
    // The group reports a pick once. Listening to toggled on the modes would report it twice, for
    // the mode left and the mode chosen.
    connect(Subsampling, &QActionGroup::triggered, this, &EncoderMenu::SettingsChanged);
    panel->setContextMenuPolicy(Qt::ActionsContextMenu);
}

JpegSettings EncoderMenu::Settings() const {
    JpegSettings settings;
    if (const QAction* mode = Subsampling->checkedAction()) {
        settings.subsampling = static_cast<JpegSettings::Subsampling>(mode->data().toInt());
    }
    settings.optimizeHuffman = Optimize->isChecked();
    settings.progressive = Progressive->isChecked();
    return settings;
}

// Kept apart from Settings because JpegSettings is filled with coding choices only; a caller that
// saves has to ask for both.
bool EncoderMenu::KeepMetadata() const {
    return Metadata->isChecked();
}
