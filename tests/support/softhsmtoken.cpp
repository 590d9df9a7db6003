/*
 * Builds a private SoftHSM2 set-up in a temporary folder: the constructor copies the fixture's
 * tokens, writes a configuration naming the copy and exports its path. It becomes valid only if
 * every step succeeds and the fixture has a PIN. After that the tokens can be reached in two ways,
 * through the module loaded in this process or through a pkcs11-tool child process, and both use
 * the same configuration file.
 */
#include "tests/support/softhsmtoken.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLibrary>
#include <QProcess>

namespace testsupport {

namespace {

bool copyTree(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // Keeps the part below the root: from "/f/tokens", the entry "/f/tokens/a/b" gives "/a/b",
        // which is appended to the target.
        const QString target = to + source.mid(from.size());
        // QFile::copy makes no parent folders; the iterator returns a folder before its contents,
        // so the target folder exists by then. It also refuses to overwrite an existing file.
        const bool copied = it.fileInfo().isDir() ? QDir().mkpath(target) : QFile::copy(source, target);
        if (!copied)
            return false;
    }
    return true;
}

}

SoftHsmToken::SoftHsmToken()
{
    const QString tokens = _dir.filePath(QStringLiteral("tokens"));
    // Each early return leaves _valid false and SOFTHSM2_CONF untouched.
    if (!_dir.isValid() || !copyTree(fixtureFile(QStringLiteral("tokens")), tokens))
        return;
    QFile config(configPath());
    if (!config.open(QIODevice::WriteOnly))
        return;
    config.write(QStringLiteral("directories.tokendir = %1\nobjectstore.backend = file\nlog.level = ERROR\n"
                                "slots.removable = false\n")
                     .arg(tokens)
                     .toUtf8());
    config.close();
    qputenv("SOFTHSM2_CONF", configPath().toUtf8());
    _valid = !pin().isEmpty();
}

bool SoftHsmToken::isValid() const
{
    return _valid;
}

QString SoftHsmToken::modulePath()
{
    const QString fromEnvironment = qEnvironmentVariable("SOFTHSM2_MODULE");
    return fromEnvironment.isEmpty() ? QStringLiteral("/usr/lib/softhsm/libsofthsm2.so") : fromEnvironment;
}

QString SoftHsmToken::configPath() const
{
    return _dir.filePath(QStringLiteral("softhsm2.conf"));
}

QByteArray SoftHsmToken::pin() const
{
    QFile file(fixtureFile(QStringLiteral("pin")));
    // The bytes are used as they are, so a line break at the end of the file would count as part
    // of the PIN.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString SoftHsmToken::fixtureFile(const QString& name)
{
    return QStringLiteral(PENVORA_SOFTHSM_DIR "/") + name;
}

QByteArray SoftHsmToken::pkcs11Tool(const QStringList& arguments) const
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Set for the child explicitly, so it uses this object's copy even if a later SoftHsmToken has
    // changed the variable of the process.
    environment.insert(QStringLiteral("SOFTHSM2_CONF"), configPath());
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("pkcs11-tool"), QStringList{QStringLiteral("--module"), modulePath()} + arguments);
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return QByteArray();
    const QByteArray output = tool.readAllStandardOutput();
    // A successful run that prints nothing must differ from a failure, so a null output becomes an
    // empty, non-null array. Callers tell the two apart with isNull(), not isEmpty().
    return output.isNull() ? QByteArray("") : output;
}

}

namespace testsupport {

// The module stays loaded: Qt would unload it for the library object too.
CK_RV SoftHsmToken::loginDirectly(CK_SESSION_HANDLE session) const
{
    QLibrary module(modulePath());
    if (!module.load())
        return CKR_GENERAL_ERROR;
    const auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(module.resolve("C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR list = nullptr;
    QByteArray userPin = pin();
    // Gives C_Login's own result once the function list is there; a missing symbol or a failed
    // list call ends as CKR_GENERAL_ERROR. The PIN is a local copy because C_Login takes a
    // non-const pointer.
    const CK_RV rv = getFunctionList && getFunctionList(&list) == CKR_OK
                         ? list->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(userPin.data()),
                                         static_cast<CK_ULONG>(userPin.size()))
                         : CKR_GENERAL_ERROR;
    return rv;
}

}
