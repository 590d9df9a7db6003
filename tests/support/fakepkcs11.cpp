/*
 * Passes a script to the fake PKCS#11 module through a temporary directory and two environment
 * variables, and reads back the journal the module writes. The variables are process-wide, so the
 * latest setScript call decides which object's files the module uses.
 */
#include "tests/support/fakepkcs11.h"

#include <QFile>

namespace testsupport {

FakePkcs11::FakePkcs11(const QStringList& script)
{
    setScript(script);
}

FakePkcs11::~FakePkcs11()
{
    // Another object may have redirected the variables since, and its settings must survive this
    // destructor.
    if (qEnvironmentVariable("PENVORA_FAKE_PKCS11_SCRIPT") == _dir.filePath(QStringLiteral("script"))) {
        qunsetenv("PENVORA_FAKE_PKCS11_SCRIPT");
        qunsetenv("PENVORA_FAKE_PKCS11_JOURNAL");
    }
}

void FakePkcs11::setScript(const QStringList& script)
{
    const QString scriptPath = _dir.filePath(QStringLiteral("script"));
    const QString journalPath = _dir.filePath(QStringLiteral("journal"));
    QFile file(scriptPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write((script.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    // The module appends to its journal, so lines from the previous script would otherwise remain.
    QFile::remove(journalPath);
    qputenv("PENVORA_FAKE_PKCS11_SCRIPT", scriptPath.toUtf8());
    qputenv("PENVORA_FAKE_PKCS11_JOURNAL", journalPath.toUtf8());
}

QString FakePkcs11::modulePath()
{
    return QStringLiteral(PENVORA_FAKE_PKCS11_PATH);
}

QByteArray FakePkcs11::ulongHex(unsigned long value)
{
    // Bytes keep the host's order: with an 8-byte little-endian unsigned long, 3 becomes
    // 0300000000000000.
    return QByteArray(reinterpret_cast<const char*>(&value), sizeof(value)).toHex();
}

QString FakePkcs11::noFunctionListPath()
{
    return QStringLiteral(PENVORA_NO_FUNCTION_LIST_PATH);
}

QStringList FakePkcs11::journal() const
{
    QFile file(_dir.filePath(QStringLiteral("journal")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList FakePkcs11::calls(const QString& function) const
{
    QStringList result;
    for (const QString& line : journal()) {
        // The added blank keeps C_Sign from matching C_SignInit lines; the plain comparison covers
        // calls journalled without details.
        if (line == function || line.startsWith(function + QLatin1Char(' ')))
            result << line;
    }
    return result;
}

}
