#include "EncoderMenu.h"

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
} // namespace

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
    int key = Qt::Key_1;
    for (const SubsamplingMode& mode : kSubsamplingModes) {
        QAction* item = action(SubsamplingMenuText(mode.subsampling), QKeySequence(key++), true);
        item->setData(static_cast<int>(mode.subsampling));
        item->setChecked(mode.subsampling == JpegSettings().subsampling);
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

    for (QAction* item : {Optimize, Progressive, Metadata}) {
        connect(item, &QAction::toggled, this, &EncoderMenu::SettingsChanged);
    }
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

bool EncoderMenu::KeepMetadata() const {
    return Metadata->isChecked();
}
