/*
 * Offers the display presets as a submenu and through one key that steps through them. The checked
 * item of an exclusive group is the only record of the choice, and Display rebuilds the size from
 * the width stored in that item.
 */
#include "DisplayMenu.h"

#include "Keys.h"
#include "SettingsNames.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QWidget>

DisplayMenu::DisplayMenu(QWidget* panel) : QObject(panel) {
    Sizes = new QActionGroup(this);
    auto* menu = new QMenu(panel);
    for (const DisplaySize display : kDisplayPresets) {
        QAction* item = menu->addAction(DisplayMenuText(display));
        item->setCheckable(true);
        item->setData(display.width);
        item->setChecked(display == DisplaySize{});
        Sizes->addAction(item);
    }
    connect(Sizes, &QActionGroup::triggered, this, &DisplayMenu::DisplayChanged);
    QAction* title = AddKeyAction(*panel, KeyOf(KeyCommand::Display));
    title->setMenu(menu);
    // The key steps to the next size, round to the first.
    connect(title, &QAction::triggered, this, [this] {
        const QList<QAction*> items = Sizes->actions();
        // With nothing checked indexOf gives -1, so the step lands on the first item.
        const qsizetype next = (items.indexOf(Sizes->checkedAction()) + 1) % items.size();
        items[next]->setChecked(true);
        // setChecked does not raise the group's triggered signal, so the change is announced here.
        emit DisplayChanged();
    });
}

DisplaySize DisplayMenu::Display() const {
    const QAction* checked = Sizes->checkedAction();
    return {checked ? checked->data().toInt() : 0};
}
