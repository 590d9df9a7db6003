/*
 * Turns a signing host's store definition, given as a JSON array or as '|'-separated pairs, into
 * PKCS#11 certificate stores and hands back those that report themselves usable. Both forms check
 * an entry before they pass it to getInstance, which picks the constructor arguments from name and
 * value. An owning list holds the new stores while the definition is read, so a bad entry throws
 * and leaves no store behind. Ownership goes to the caller as raw pointers only after the last
 * entry.
 */
#include "core/certstorefactory.h"
#include "core/appexception.h"
#include "core/pathchecks.h"
#include "core/platform/coreplatform.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonValue>

#include <memory>
#include <vector>

namespace {

const QString csp = QStringLiteral("CSP");
const QString userModule = QStringLiteral("PKCS11");

// The match is exact and case-sensitive: "csp" is not special, so an entry with that value needs a
// name.
bool isSpecialValue(const QString& value)
{
    return value == csp || value == userModule;
}

// File, line and function come from the caller, so the exception names the check that failed and
// not this helper.
AppException unparsableDefinition(QString file, unsigned long line, QString function)
{
    return AppException(QObject::tr("UnableToParseSigningCertificateStoresDefinition"), file, line, function,
                        AppException::defaultGeneralMessage());
}

AppException invalidNode(const QString& key, QString file, unsigned long line, QString function)
{
    return AppException(QStringLiteral("JSON node %1 is missing or has invalid value").arg(key), file, line, function,
                        AppException::defaultGeneralMessage());
}

QString requiredText(const QJsonObject& object, const QString& key, QString file, unsigned long line, QString function)
{
    const QJsonValue value = object.value(key);
    // A missing key yields an undefined value, which is no string, so missing, mistyped and empty
    // text all end in the same exception.
    if (!value.isString() || value.toString().isEmpty())
        throw invalidNode(key, file, line, function);
    return value.toString();
}

// Stores of a definition that fails later are dropped with it.
class StoreList
{
public:
    void keepIfUsable(Pkcs11CertStore* store)
    {
        // Ownership is taken before the test, so a store that is not usable, or whose test throws,
        // is deleted here.
        std::unique_ptr<Pkcs11CertStore> owned(store);
        if (owned->isUsable())
            _stores.push_back(std::move(owned));
    }

    QList<Pkcs11CertStore*> release()
    {
        QList<Pkcs11CertStore*> result;
        // Each pointer leaves its owner as it is copied; from then on the destructor of this list
        // deletes nothing.
        for (auto& store : _stores)
            result.append(store.release());
        return result;
    }

private:
    std::vector<std::unique_ptr<Pkcs11CertStore>> _stores;
};

}

Pkcs11CertStore* CertStoreFactory::getInstance(QString& name, QString& value, QString& architecture, bool showPinForm,
                                               QString pin1Name, QString pin2Name, int definitionType)
{
    qInfo().noquote() << QStringLiteral("Getting instance of certStore ") + name + QStringLiteral(" with value ")
                             + value;
    if (value.isEmpty())
        throw AppException(QObject::tr("ArgumentNull").arg(QStringLiteral("value")), PENVORA_SITE, QString());
    // The name is tested before the special values: "PKCS11" under a non-empty name is passed on
    // as an ordinary value.
    if (!name.isEmpty())
        return new Pkcs11CertStore(name, value, false, architecture, showPinForm, pin1Name, pin2Name, definitionType);
    // This module is looked for beside the running executable, under the file name that belongs to
    // the bitness of the build.
    if (value == csp) {
        const QString path = QCoreApplication::applicationDirPath() + platform::runtimeSeparator()
                             + platform::certificateStoreModuleName(is64BitBuild());
        return new Pkcs11CertStore(QObject::tr("CertStoreFriendlyNameCsp"), path, false, architecture, showPinForm,
                                   pin1Name, pin2Name, definitionType);
    }
    // This kind has no module path yet, so it gets an empty one, and it is the only one built with
    // the third argument true.
    if (value == userModule)
        return new Pkcs11CertStore(QObject::tr("CertStoreFriendlyNamePkcs11"), QString(), true, architecture,
                                   showPinForm, pin1Name, pin2Name, definitionType);
    // Both getUsableStores refuse such an entry beforehand, so this catches direct callers that
    // give no name with an ordinary value.
    throw AppException(QObject::tr("ArgumentNull").arg(QStringLiteral("name")), PENVORA_SITE, QString());
}

QList<Pkcs11CertStore*> CertStoreFactory::getUsableStores(QJsonArray& definition)
{
    if (definition.isEmpty())
        throw unparsableDefinition(PENVORA_SITE);
    StoreList stores;
    for (const QJsonValue& element : definition) {
        // An element that is not an object becomes an empty one and fails at the next line for its
        // missing "Value".
        const QJsonObject object = element.toObject();
        QString value = requiredText(object, QStringLiteral("Value"), PENVORA_SITE);
        const QJsonValue nameValue = object.value(QStringLiteral("Name"));
        // An absent or null name passes as empty, which the check below accepts for the special
        // values only; a number or an object is refused.
        if (!nameValue.isUndefined() && !nameValue.isNull() && !nameValue.isString())
            throw invalidNode(QStringLiteral("Name"), PENVORA_SITE);
        QString name = nameValue.toString();
        if (name.isEmpty() && !isSpecialValue(value))
            throw invalidNode(QStringLiteral("Name"), PENVORA_SITE);
        QString architecture = object.value(QStringLiteral("Architecture")).toString();
        // A missing or non-string architecture reads as empty text and is refused here too.
        if (architecture != QLatin1String("32-bit") && architecture != QLatin1String("64-bit")
            && architecture != QLatin1String("both"))
            throw invalidNode(QStringLiteral("Architecture"), PENVORA_SITE);
        const QJsonValue showPinForm = object.value(QStringLiteral("ShowPinForm"));
        if (!showPinForm.isBool())
            throw invalidNode(QStringLiteral("ShowPinForm"), PENVORA_SITE);
        const QString pin1Name = requiredText(object, QStringLiteral("Pin1Name"), PENVORA_SITE);
        const QString pin2Name = requiredText(object, QStringLiteral("Pin2Name"), PENVORA_SITE);
        stores.keepIfUsable(getInstance(name, value, architecture, showPinForm.toBool(), pin1Name, pin2Name, 2));
    }
    return stores.release();
}

QList<Pkcs11CertStore*> CertStoreFactory::getUsableStores(QString& definition)
{
    if (definition.isEmpty())
        throw unparsableDefinition(PENVORA_SITE);
    // Empty parts are kept because an empty name is meaningful: "|CSP" gives "" and "CSP", one
    // valid pair. "A|a.dll|" gives three parts and is refused as a whole.
    const QStringList parts = definition.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    if (parts.size() % 2 != 0)
        throw unparsableDefinition(PENVORA_SITE);
    StoreList stores;
    for (qsizetype at = 0; at < parts.size(); at += 2) {
        QString name = parts[at];
        QString value = parts[at + 1];
        if (value.isEmpty() || (name.isEmpty() && !isSpecialValue(value)))
            throw unparsableDefinition(PENVORA_SITE);
        // The replacement must come before getInstance, which hands the value to the store's
        // constructor.
        if (fitsVendorModuleToProcess(name, value, isWindows(), is64BitBuild()))
            qInfo() << "Automatically changed pkcs11_x86.dll to pkcs11_x64.dll";
        // A pair has no room for architecture, PIN form or PIN names, so they are fixed here; the
        // last argument is 1 for this form and 2 for JSON.
        QString architecture = QStringLiteral("both");
        stores.keepIfUsable(
            getInstance(name, value, architecture, false, QObject::tr("Pin1Name"), QObject::tr("Pin2Name"), 1));
    }
    return stores.release();
}

// Edits both strings in place and returns whether it did. The value alone decides; a name without
// the x86 file name stays as it is.
bool CertStoreFactory::fitsVendorModuleToProcess(QString& name, QString& value, bool windows, bool is64Bit)
{
    const QString x86 = QStringLiteral("pkcs11_x86.dll");
    if (!windows || !is64Bit || !value.contains(QLatin1String("eID_klient")) || !value.contains(x86))
        return false;
    const QString x64 = QStringLiteral("pkcs11_x64.dll");
    value.replace(x86, x64);
    name.replace(x86, x64);
    return true;
}

// A symbolic link counts by its target; a directory or a missing path gives false.
bool fileExists(const QString& path)
{
    return QFileInfo(path).isFile();
}
