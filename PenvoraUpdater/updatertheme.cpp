/*
 * Joins two style sheets from the program's resources into one for the whole application, which
 * must already exist; a sheet that cannot be opened adds nothing.
 */
#include "PenvoraUpdater/updatertheme.h"

#include "protocol/uitheme.h"

#include <QApplication>
#include <QFile>

namespace {

QString readSheet(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}

void installUpdaterTheme()
{
    const QString theme = QStringLiteral(":/Themes/LightTheme");
    UiTheme::setPath(theme);
    qApp->setStyleSheet(readSheet(theme + QStringLiteral("Style")) + readSheet(theme + QStringLiteral("Buttons")));
}
