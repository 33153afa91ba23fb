#pragma once

class QCoreApplication;

// Loads Qt's own Japanese texts (its dialogs' buttons and labels), so the picture dialog
// reads like the window around it. False when they are not installed; Qt's English stays.
bool InstallJapaneseQtTranslation(QCoreApplication& application);
