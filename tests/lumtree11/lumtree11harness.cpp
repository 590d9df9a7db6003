/*
 * Loads the PKCS#11 module by path and gives tests the pieces to drive it: a private store named
 * through XDG_DATA_HOME, a session over it, a capture of standard error and helpers that wrap the
 * two-call Cryptoki functions. StoreSession joins them: the store copy must exist and be in the
 * environment before C_Initialize, and it must outlast the module. Constructors do not throw on a
 * failed step but leave a null, zero or false state behind, which callers have to check.
 */
#include "lumtree11harness.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

namespace lumtree11test {

QString modulePath()
{
    return qEnvironmentVariable("LUMTREE11_MODULE");
}

LoadedModule::LoadedModule()
{
    _handle = dlopen(modulePath().toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!_handle) {
        qWarning("dlopen failed: %s", dlerror());
        return;
    }
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(_handle, "C_GetFunctionList"));
    // Failure leaves no function list, while the library itself stays loaded and symbol() still
    // works.
    if (getFunctionList && getFunctionList(&_functions) != CKR_OK)
        _functions = nullptr;
}

LoadedModule::~LoadedModule()
{
    unload();
}

void* LoadedModule::symbol(const char* name) const
{
    return _handle ? dlsym(_handle, name) : nullptr;
}

// Safe to repeat in effect: once the handle is null only the check at the end runs, as when the
// destructor follows an explicit call.
bool LoadedModule::unload()
{
    if (_handle) {
        dlclose(_handle);
        _handle = nullptr;
        _functions = nullptr;
    }
    // RTLD_NOLOAD loads nothing; it gives a handle only if the library is still resident, so null
    // means that it has left the process.
    return dlopen(modulePath().toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD) == nullptr;
}

StandardErrorCapture::StandardErrorCapture()
{
    // Text buffered before the capture has to go to the old stream, or it would end up in the
    // captured bytes.
    std::fflush(stderr);
    char name[] = "/tmp/lumtree11-stderr-XXXXXX";
    _captureFd = mkstemp(name);
    // _savedFd stays -1, so finish() has nothing to restore and returns an empty array.
    if (_captureFd < 0)
        return;
    // The file loses its name at once but lives as long as a descriptor is open, so nothing is
    // left in /tmp.
    unlink(name);
    _savedFd = dup(STDERR_FILENO);
    dup2(_captureFd, STDERR_FILENO);
}

StandardErrorCapture::~StandardErrorCapture()
{
    finish();
}

// Can be called more than once: _savedFd turns to -1 on the first call, and later ones, the
// destructor's included, return the same bytes.
QByteArray StandardErrorCapture::finish()
{
    if (_savedFd < 0)
        return _captured;
    std::fflush(stderr);
    dup2(_savedFd, STDERR_FILENO);
    close(_savedFd);
    _savedFd = -1;
    // The duplicated descriptor shares its file offset with _captureFd, so writing has left the
    // offset at the end.
    lseek(_captureFd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t count;
    while ((count = read(_captureFd, buffer, sizeof buffer)) > 0)
        _captured.append(buffer, static_cast<int>(count));
    close(_captureFd);
    _captureFd = -1;
    return _captured;
}

QStringList fileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList lines = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'));
    // A final line end gives an extra empty part: "a\nb\n" splits into "a", "b" and "", and only
    // the last is dropped. Blank lines further up stay.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QByteArray padded(const char* text, int width)
{
    // Text longer than width is cut, so the result has exactly width bytes; padded("ab", 4) gives
    // "ab" and two blanks.
    return QByteArray(text).leftJustified(width, ' ', true);
}

QString storeFixture(const QString& name)
{
    return qEnvironmentVariable("LUMTREE11_STORE_FIXTURE") + QLatin1Char('/') + name;
}

StoreCopy::StoreCopy() : _savedDataHome(qgetenv("XDG_DATA_HOME"))
{
    if (!_dir.isValid())
        return;
    // cp -a keeps the key files' modes, which the store checks.
    _valid = QProcess::execute("cp", {"-a", storeFixture("data"), _dir.path()}) == 0;
    qputenv("XDG_DATA_HOME", _dir.filePath("data").toLocal8Bit());
}

StoreCopy::~StoreCopy()
{
    qputenv("XDG_DATA_HOME", _savedDataHome);
}

QString StoreCopy::folder() const
{
    return _dir.filePath("data/Tarnwick/Penvora/CurrentUser/My");
}

QString StoreCopy::keyPath(const QString& container) const
{
    return folder() + "/Keys/" + container + ".key";
}

void StoreCopy::writeFile(const QString& name, const QByteArray& content) const
{
    QFile file(folder() + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        qWarning() << "cannot write" << file.fileName();
}

// Call this before the module's C_Initialize, which is when the store is read.
void addMismatchedKeysAndJunk(const StoreCopy& store)
{
    // A certificate and its key record belong together by base name: name.pem and name.keyprov.
    const auto copy = [&store](const QString& certificate, const QString& name, const QByteArray& record) {
        QFile file(storeFixture(certificate + ".pem"));
        if (file.open(QIODevice::ReadOnly))
            store.writeFile(name + ".pem", file.readAll());
        store.writeFile(name + ".keyprov", record);
    };
    copy("mismatch-cng", "5-mismatch-cng",
         "container=ec-cng\nprovider=Microsoft Software Key Storage Provider\ntype=0\n");
    copy("mismatch-capi", "6-mismatch-capi",
         "container=ec-cng\nprovider=Microsoft Enhanced RSA and AES Cryptographic Provider\ntype=24\nkeyspec=2\n");
    copy("mismatch-ec", "7-mismatch-ec",
         "container=rsa-cng\nprovider=Microsoft Software Key Storage Provider\ntype=0\n");
    store.writeFile(junkCertificateFiles[0], QByteArray());
    // A fixed formula instead of real randomness keeps the content the same on every run. It
    // starts 13, 151, 38, and 13 is not the 0x30 that opens a DER certificate.
    QByteArray random(700, '\0');
    for (int i = 0; i < random.size(); ++i)
        random[i] = static_cast<char>((i * 7919 + 13) % 251);
    store.writeFile(junkCertificateFiles[1], random);
}

StoreSession::StoreSession() : store(std::make_unique<StoreCopy>()), module(std::make_unique<LoadedModule>())
{
    if (!store->isValid() || !module->functions() || (*module)->C_Initialize(nullptr) != CKR_OK)
        return;
    // The handle is put back to 0 on failure because isValid() takes any other value for an open
    // session.
    if ((*module)->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK)
        session = 0;
}

StoreSession::~StoreSession()
{
    // The module goes first, while its store folder still exists; then the store restores
    // XDG_DATA_HOME and deletes the folder.
    module.reset();
    store.reset();
}

QByteArray attributeValue(CK_FUNCTION_LIST* functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                          CK_ATTRIBUTE_TYPE type, CK_RV* rv)
{
    // A null pValue asks only for the length; the second call then fills a buffer of that size.
    CK_ATTRIBUTE attribute = {type, nullptr, 0};
    CK_RV result = functions->C_GetAttributeValue(session, object, &attribute, 1);
    QByteArray value;
    if (result == CKR_OK) {
        value.resize(static_cast<int>(attribute.ulValueLen));
        attribute.pValue = value.data();
        result = functions->C_GetAttributeValue(session, object, &attribute, 1);
        // An attribute of length zero must stay distinct from the null array that reports a failed
        // call.
        if (value.isNull())
            value = QByteArray("");
    }
    if (rv)
        *rv = result;
    return result == CKR_OK ? value : QByteArray();
}

QByteArray ulongBytes(CK_ULONG value)
{
    return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
}

QByteArray signWith(CK_FUNCTION_LIST* functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                    CK_MECHANISM_TYPE mechanism, const QByteArray& data, CK_RV* rv)
{
    CK_MECHANISM signMechanism = {mechanism, nullptr, 0};
    QByteArray input = data;
    auto* bytes = reinterpret_cast<CK_BYTE_PTR>(input.data());
    CK_ULONG size = 0;
    CK_RV result = functions->C_SignInit(session, &signMechanism, key);
    // A length query leaves the signing operation active, so the real C_Sign below needs no new
    // C_SignInit.
    if (result == CKR_OK)
        result = functions->C_Sign(session, bytes, static_cast<CK_ULONG>(input.size()), nullptr, &size);
    QByteArray signature;
    if (result == CKR_OK) {
        signature.resize(static_cast<int>(size));
        result = functions->C_Sign(session, bytes, static_cast<CK_ULONG>(input.size()),
                                   reinterpret_cast<CK_BYTE_PTR>(signature.data()), &size);
        // The first length may be an upper bound; the second call reports the bytes really
        // written.
        signature.truncate(static_cast<int>(size));
    }
    if (rv)
        *rv = result;
    return result == CKR_OK ? signature : QByteArray();
}

QByteArray digestInfo(const QByteArray& hash)
{
    static const QByteArray prefixes[] = {
        QByteArray::fromHex("3021300906052b0e03021a05000414"),
        QByteArray::fromHex("3031300d060960864801650304020105000420"),
        QByteArray::fromHex("3041300d060960864801650304020205000430"),
        QByteArray::fromHex("3051300d060960864801650304020305000440"),
    };
    // Any length other than 20, 32 or 48 takes the SHA-512 prefix, so callers must pass a whole
    // hash of a supported kind. For SHA-256, 19 prefix bytes and 32 hash bytes make 51.
    const int index = hash.size() == 20 ? 0 : hash.size() == 32 ? 1 : hash.size() == 48 ? 2 : 3;
    return prefixes[index] + hash;
}

}
