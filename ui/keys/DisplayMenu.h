#pragma once

#include "DisplaySize.h"

#include <QObject>

class QActionGroup;
class QWidget;

// The display the figures are judged at: a submenu of the panel's menu with the presets, and
// V stepping through them. Only the measures change: the pictures shown stay at their own
// pixels. The choice lasts for the session; the picture's own pixels at the start.
class DisplayMenu : public QObject {
    Q_OBJECT
public:
    explicit DisplayMenu(QWidget* panel);

    DisplaySize Display() const;

signals:
    void DisplayChanged();

private:
    QActionGroup* Sizes;
};
