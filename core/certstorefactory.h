#pragma once

#include "core/penvoraglobal.h"
#include "core/pkcs11certstore.h"

#include <QJsonArray>
#include <QList>
#include <QString>

// Builds the certificate stores that a signing host defines and keeps the usable ones.
class PENVORA_EXPORT CertStoreFactory
{
public:
    // A new store, owned by the caller. An empty name with "CSP" or "PKCS11" names a special store.
    static Pkcs11CertStore* getInstance(QString& name, QString& value, QString& architecture, bool showPinForm,
                                        QString pin1Name, QString pin2Name, int definitionType);
    // The usable stores of the JSON array, in its order; the caller owns them.
    static QList<Pkcs11CertStore*> getUsableStores(QJsonArray& definition);
    // The usable stores of the '|'-separated name and value pairs, in their order; the caller owns them.
    static QList<Pkcs11CertStore*> getUsableStores(QString& definition);
    // A 64-bit Windows process cannot load the vendor's x86 module, so its x64 sibling is named instead.
    static bool fitsVendorModuleToProcess(QString& name, QString& value, bool windows, bool is64Bit);
};

// The path exists and is a regular file.
PENVORA_EXPORT bool fileExists(const QString& path);
