/*
 * Small helpers for the test programs: paths taken from environment variables, translation loading
 * and filling a disk. An unset variable gives an empty string.
 */
#include "tests/support/testsupport.h"

#include <QCoreApplication>
#include <QFile>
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

QString smallTmpfs()
{
    return qEnvironmentVariable("PENVORA_SMALL_TMPFS");
}

bool fillDisk(const QString& folder)
{
    QFile filler(folder + QStringLiteral("/filler"));
    // Unbuffered, so a full disk shows in the write that hits it.
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    const QByteArray block(512, 'f');
    // The limit is 1048576 blocks of 512 bytes, 512 MiB in all; a larger free space returns false.
    for (int written = 0; written < 1 << 20; ++written) {
        if (filler.write(block) != block.size())
            return true;
    }
    return false;
}

}
