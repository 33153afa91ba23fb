/*
 * Shows the help text built from the key table in a small dialog, which accepts, and so closes, on
 * a key or mouse press.
 */
#include "KeysHelp.h"

#include "Keys.h"

#include <QLabel>
#include <QVBoxLayout>

KeysHelp::KeysHelp(QWidget* parent) : QDialog(parent) {
    setObjectName("KeysHelp");
    setWindowTitle(QStringLiteral("キー操作"));
    auto* text = new QLabel(KeysHelpText(), this);
    text->setMargin(8);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
}

void KeysHelp::keyPressEvent(QKeyEvent*) {
    accept();
}

void KeysHelp::mousePressEvent(QMouseEvent*) {
    accept();
}
