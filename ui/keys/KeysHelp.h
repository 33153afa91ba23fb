#pragma once

#include <QDialog>

// A small window listing the view's keys; any key or click closes it.
class KeysHelp : public QDialog {
    Q_OBJECT
public:
    explicit KeysHelp(QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};
