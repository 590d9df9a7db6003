#pragma once

#include "core/cryptoki.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace lumtree11test {

// The built module's path, as CTest hands it over.
QString modulePath();

// One load of the module by path, as a PKCS#11 caller loads it; unloaded again on destruction.
// Each load starts with fresh module state and reads the log variable afresh.
class LoadedModule
{
public:
    LoadedModule();
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool isLoaded() const { return _handle != nullptr; }
    // The list from C_GetFunctionList; nullptr when that call fails.
    CK_FUNCTION_LIST* functions() const { return _functions; }
    CK_FUNCTION_LIST* operator->() const { return _functions; }
    void* symbol(const char* name) const;
    // Unloads now; true when the library is really gone from the process afterwards.
    bool unload();

private:
    void* _handle = nullptr;
    CK_FUNCTION_LIST* _functions = nullptr;
};

// Collects what is written to the standard error stream while it exists.
class StandardErrorCapture
{
public:
    StandardErrorCapture();
    ~StandardErrorCapture();
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;
    // Stops capturing and returns what was written.
    QByteArray finish();

private:
    int _savedFd = -1;
    int _captureFd = -1;
    QByteArray _captured;
};

// The lines of a text file, without their line ends.
QStringList fileLines(const QString& path);

// A fixed-width Cryptoki text field as text.
template <std::size_t width>
QByteArray field(const unsigned char (&value)[width])
{
    return QByteArray(reinterpret_cast<const char*>(value), static_cast<int>(width));
}

// The text padded with blanks to width: what a fixed-width field must hold.
QByteArray padded(const char* text, int width);

// The test store's fixture folder (store-fixture.sh): the CA, the keys and certificates.
QString storeFixture(const QString& name);

// The object handles of the test store, in store order.
enum StoreHandle : CK_OBJECT_HANDLE {
    RsaCngCertificate = 1,
    RsaCngKey,
    EcCngCertificate,
    EcCngKey,
    NoKeyCertificate,
    RsaCapiCertificate,
    RsaCapiKey,
    StoreObjectCount = RsaCapiKey,
};

// A private copy of the test store, named by XDG_DATA_HOME while it exists, so that a test may
// change it; the module reads it at C_Initialize.
class StoreCopy
{
public:
    StoreCopy();
    ~StoreCopy();
    StoreCopy(const StoreCopy&) = delete;
    StoreCopy& operator=(const StoreCopy&) = delete;

    bool isValid() const { return _valid; }
    // The folder of the certificates and records, and its key folder.
    QString folder() const;
    QString keyPath(const QString& container) const;
    void writeFile(const QString& name, const QByteArray& content) const;

private:
    QTemporaryDir _dir;
    QByteArray _savedDataHome;
    bool _valid = false;
};

// Lays out in the store three certificates whose key records point at a key of the other type (an
// RSA certificate with the EC key through CNG and through CryptoAPI, an EC certificate with an RSA key)
// and two files that hold no certificate (empty, random bytes), which sort among the fixture's files.
void addMismatchedKeysAndJunk(const StoreCopy& store);
// Their handles: the junk files take none, so the fixture's objects keep theirs.
enum MismatchHandle : CK_OBJECT_HANDLE {
    MismatchCngCertificate = StoreObjectCount + 1,
    MismatchCngKey,
    MismatchCapiCertificate,
    MismatchCapiKey,
    MismatchEcCertificate,
    MismatchEcKey,
};
const char* const junkCertificateFiles[] = {"0-empty.cer", "35-random.der"};

// A loaded and initialised module over a fresh copy of the test store, with one open session.
struct StoreSession
{
    StoreSession();
    ~StoreSession();
    bool isValid() const { return store && module && module->functions() && session != 0; }
    CK_FUNCTION_LIST* operator->() const { return module->functions(); }

    std::unique_ptr<StoreCopy> store;
    std::unique_ptr<LoadedModule> module;
    CK_SESSION_HANDLE session = 0;
};

// One attribute of an object; rv gets the call's result. Null for a failed call.
QByteArray attributeValue(CK_FUNCTION_LIST* functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                          CK_ATTRIBUTE_TYPE type, CK_RV* rv = nullptr);
// A CK_ULONG value as the module stores it: in the platform's width and byte order.
QByteArray ulongBytes(CK_ULONG value);
// C_Sign after C_SignInit, with a length query first; null when any step fails (rv says which).
QByteArray signWith(CK_FUNCTION_LIST* functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                    CK_MECHANISM_TYPE mechanism, const QByteArray& data, CK_RV* rv = nullptr);
// The DER DigestInfo of hash with NULL parameters, for SHA-1, SHA-256, SHA-384 or SHA-512.
QByteArray digestInfo(const QByteArray& hash);

}
