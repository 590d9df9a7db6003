// Registers the logger as a program does, writes one line and then a fatal message.
#include "core/logger.h"

#include <QtGlobal>

int main()
{
    Logger::registerHandler(QStringLiteral("ChildLog.txt"));
    qInfo("before fatal");
    qFatal("fatal message");
    return 0;
}
