#include "protocol/uitheme.h"
#include "protocol/penvoraproperties.h"

#include <QApplication>
#include <QThread>

namespace UiTheme {

QString path()
{
    // Widgets take the theme of the process-wide properties, whose first creation installs the light
    // theme's style sheets, so the windows of every program are styled. Without a widget application
    // there is nothing to style, and the properties are not created for a mere path. Nor are they on
    // another thread: the style sheet belongs to the application's thread, and non-GUI code asks too.
    const QCoreApplication* application = QCoreApplication::instance();
    if (qobject_cast<const QApplication*>(application) && QThread::currentThread() == application->thread())
        return PenvoraProperties::instance()->themePath;
    return PenvoraProperties::_instance ? PenvoraProperties::_instance->themePath : PenvoraProperties().themePath;
}

void setPath(const QString& themePath)
{
    PenvoraProperties::processWide().themePath = themePath;
}

}
