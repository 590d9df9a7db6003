#include "ui/qttranslation.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

void installQtTranslation(const QString& language)
{
    // Owned by the application, so it goes with it.
    static QPointer<QTranslator> installed;
    delete installed;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_") + language, folder)) {
        qInfo().noquote() << QStringLiteral("Qt translation qtbase_%1 was not found in %2").arg(language, folder);
        delete translator;
        return;
    }
    // Qt's English catalogue is empty: its texts are the built-in ones.
    if (translator->isEmpty()) {
        delete translator;
        return;
    }
    if (!QCoreApplication::installTranslator(translator)) {
        qWarning().noquote() << QStringLiteral("Qt translation qtbase_%1 could not be installed").arg(language);
        delete translator;
        return;
    }
    installed = translator;
}
