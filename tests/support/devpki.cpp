/*
 * Gives tests the files of a development PKI and signs with its keys by running the openssl
 * command-line tool. Both directories are fixed at build time through macros, and the readers turn
 * a bare name into a path and return the file's bytes. signCms writes its content to a temporary
 * directory, lets openssl sign it there and reads the DER result back, which envelope can then
 * wrap as Base64. Failures come back as null arrays, not as exceptions.
 */
#include "tests/support/devpki.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace devpki {

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "Cannot read" << path;
        return QByteArray();
    }
    return file.readAll();
}

}

// Decided by the build alone; whether the directory exists on disk is not checked.
bool available()
{
    return !dir().isEmpty();
}

QString dir()
{
    return QStringLiteral(PENVORA_DEVPKI_DIR);
}

QString fixturesDir()
{
    return QStringLiteral(PENVORA_PKI_FIXTURES_DIR);
}

QString pemPath(const QString& name)
{
    return dir() + QStringLiteral("/") + name + QStringLiteral(".pem");
}

QByteArray der(const QString& name)
{
    return readFile(dir() + QStringLiteral("/") + name + QStringLiteral(".der"));
}

QByteArray pem(const QString& name)
{
    return readFile(pemPath(name));
}

QByteArray fixture(const QString& name)
{
    return readFile(fixturesDir() + QStringLiteral("/") + name + QStringLiteral(".der"));
}

QString policy()
{
    return QString::fromUtf8(readFile(dir() + QStringLiteral("/policy.txt")));
}

QByteArray openssl(const QStringList& args, const QString& workDir)
{
    QProcess process;
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.start(QStringLiteral("openssl"), args);
    // waitForFinished gives up after 60 seconds and also returns false if the program could not
    // start. The exit status is tested before the exit code, which has no meaning after a crash.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << "openssl" << args.join(QLatin1Char(' '))
                             << "failed:" << QString::fromUtf8(process.readAllStandardError());
        return QByteArray();
    }
    const QByteArray output = process.readAllStandardOutput();
    // Success without output must stay distinct from failure, so null becomes empty but non-null.
    // signCms relies on this, because with -out its result goes to a file.
    return output.isNull() ? QByteArray("") : output;
}

QByteArray signCms(const QByteArray& content, const QStringList& signers, bool attached, const QStringList& extraArgs)
{
    QTemporaryDir work;
    QFile in(work.filePath(QStringLiteral("content")));
    if (!work.isValid() || !in.open(QIODevice::WriteOnly) || in.write(content) != content.size())
        return QByteArray();
    // Closing flushes the buffered bytes before openssl opens the file by name.
    in.close();
    // With -binary openssl does not convert line endings, so the signature covers the exact bytes
    // of content.
    QStringList args{QStringLiteral("cms"),
                     QStringLiteral("-sign"),
                     QStringLiteral("-binary"),
                     QStringLiteral("-md"),
                     QStringLiteral("sha256"),
                     QStringLiteral("-in"),
                     in.fileName(),
                     QStringLiteral("-outform"),
                     QStringLiteral("DER"),
                     QStringLiteral("-out"),
                     work.filePath(QStringLiteral("cms.der"))};
    if (attached)
        args << QStringLiteral("-nodetach");
    for (const QString& signer : signers)
        args << QStringLiteral("-signer") << pemPath(signer) << QStringLiteral("-inkey")
             << dir() + QStringLiteral("/") + signer + QStringLiteral(".key");
    args << extraArgs;
    if (openssl(args).isNull())
        return QByteArray();
    // Has to be read before work goes out of scope, which deletes the directory.
    return readFile(work.filePath(QStringLiteral("cms.der")));
}

QString envelope(const QString& nonce, const QByteArray& cms)
{
    return QStringLiteral("<Response><Nonce>%1</Nonce><Data>%2</Data></Response>")
        .arg(nonce, QString::fromLatin1(cms.toBase64()));
}

}
