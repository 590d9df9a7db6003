#include "tests/support/testsupport.h"

#include <QCoreApplication>
#include <QTranslator>

namespace testsupport {

QString binDir()
{
    return qEnvironmentVariable("PENVORA_BIN_DIR");
}

QString sourceDir()
{
    return qEnvironmentVariable("PENVORA_SOURCE_DIR");
}

bool installTranslation(const QString& name)
{
    auto* translator = new QTranslator(QCoreApplication::instance());
    return translator->load(name, binDir()) && QCoreApplication::installTranslator(translator);
}

}
