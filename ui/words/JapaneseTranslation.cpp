/*
 * Loads qtbase_ja from the translations directory Qt reports and installs it; the application owns
 * the translator, which is deleted at once if loading fails.
 */
#include "JapaneseTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool InstallJapaneseQtTranslation(QCoreApplication& application) {
    auto* translator = new QTranslator(&application); // lives as long as the application
    if (!translator->load(QStringLiteral("qtbase_ja"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
