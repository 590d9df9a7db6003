/*
 * Posts the quit to the application object's event loop instead of calling it directly.
 */
#include "PenvoraPkcs11/quitrequest.h"

#include <QCoreApplication>
#include <QMetaObject>

void requestApplicationQuit()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}
