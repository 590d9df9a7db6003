/*
 * Turns one configured module into a list of tokens with their certificates, and into a signature
 * generator for a chosen certificate. getContainers reloads the module and goes through the slots,
 * logging in where the store asks for it. The generator is built over the module object loaded at
 * that time, so unloading deletes the generator first and a reload drops it. Signature type, PIN
 * names and the save option are handed over when those objects are created, so a setter called
 * later does not reach them.
 */
#include "core/pkcs11certstore.h"
#include "core/appexception.h"
#include "core/boundary.h"
#include "core/certstorefactory.h"
#include "core/pathchecks.h"
#include "core/pkcs11library.h"
#include "core/pkcs11signaturegenerator.h"
#include "core/platform/moduleimage.h"

#include <QDebug>
#include <QFileInfo>

#include <iterator>
#include <utility>

Pkcs11CertStore::Pkcs11CertStore(const QString& name, const QString& libraryPath, bool pathDefinedByUser,
                                 const QString& architecture, bool showPinForm, const QString& pin1Name,
                                 const QString& pin2Name, int definitionType)
    : name(name), libraryPath(libraryPath), pathDefinedByUser(pathDefinedByUser), architecture(architecture),
      showPinForm(showPinForm), pin1Name(pin1Name), pin2Name(pin2Name), definitionType(definitionType)
{
}

Pkcs11CertStore::~Pkcs11CertStore()
{
    unloadLibrary();
}

QString Pkcs11CertStore::getName() const
{
    return name;
}

QString Pkcs11CertStore::getLibraryPath() const
{
    return libraryPath;
}

QString Pkcs11CertStore::getArchitecture() const
{
    return architecture;
}

bool Pkcs11CertStore::getShowPinForm() const
{
    return showPinForm;
}

QString Pkcs11CertStore::getPin1Name() const
{
    return pin1Name;
}

QString Pkcs11CertStore::getPin2Name() const
{
    return pin2Name;
}

bool Pkcs11CertStore::isPathDefinedByUser() const
{
    return pathDefinedByUser;
}

int Pkcs11CertStore::getDefinitionType() const
{
    return definitionType;
}

// Ignored without notice for a store with a fixed path. A module that is already loaded stays in
// use until the next reload.
void Pkcs11CertStore::setLibraryPath(const QString& path)
{
    if (pathDefinedByUser)
        libraryPath = path;
}

void Pkcs11CertStore::setSignatureType(SignatureType type)
{
    signatureType = type;
}

void Pkcs11CertStore::setSavePinOption(bool option)
{
    savePinOption = option;
}

bool Pkcs11CertStore::getSavePinOption() const
{
    // The context-PIN form may have changed the loaded module's option.
    return library ? library->getSavePinOption() : savePinOption;
}

// The tests run from cheap to specific, and the first one that fails logs its reason. A store
// whose path the user supplies passes before its file is looked at.
bool Pkcs11CertStore::isUsable() const
{
    if (pathDefinedByUser) {
        qInfo().noquote() << QStringLiteral("Store ") + name
                                 + QStringLiteral(" is usable. Library path will be defined by the user.");
        return true;
    }
    if (!isAbsoluteExistingPath(libraryPath) || !fileExists(libraryPath)) {
        qInfo().noquote() << QStringLiteral("Store ") + name + QStringLiteral(" is not usable. Library ") + libraryPath
                                 + QStringLiteral(" was not found.");
        return false;
    }
    const QString differentArchitecture = QStringLiteral("Store ") + name + QStringLiteral(" is not usable. Library ")
                                          + libraryPath + QStringLiteral(" is for different architecture.");
    // For definition type 1 the file's own header must agree with this build as well; for other
    // types the configured architecture text decides alone.
    if (definitionType == 1 && is64BitLibrary(libraryPath) != is64BitBuild()) {
        qInfo().noquote() << differentArchitecture;
        return false;
    }
    // A 64-bit build accepts "both" and "64-bit" and refuses "32-bit" or an unknown text; the
    // comparison is case-sensitive.
    const bool fits = architecture == QLatin1String("both")
                      || architecture == (is64BitBuild() ? QLatin1String("64-bit") : QLatin1String("32-bit"));
    if (!fits) {
        qInfo().noquote() << differentArchitecture;
        return false;
    }
    qInfo().noquote() << QStringLiteral("Store ") + name + QStringLiteral(" is usable. Library ") + libraryPath
                             + QStringLiteral(" was found.");
    return true;
}

bool Pkcs11CertStore::is64BitLibrary(const QString& path)
{
    if (!QFileInfo::exists(path)) {
        qWarning().noquote() << QStringLiteral("Library %1 does not exist").arg(path);
        return false;
    }
    quint16 machine = 0;
    switch (platform::readImageMachine(path, &machine)) {
    case platform::ImageRead::NotMapped:
        qWarning().noquote() << QStringLiteral("Unable to load image of library %1").arg(path);
        return false;
    case platform::ImageRead::NoHeader:
        qWarning().noquote() << QStringLiteral("Unable to read image header of library %1").arg(path);
        return false;
    case platform::ImageRead::Read:
        break;
    }
    return machine == platform::machineIa64 || machine == platform::machineAmd64;
}

// The reload deletes the module object and the cached generator, so a generator pointer obtained
// earlier must not be used after this call. A failure to load the module or to list its slots
// reaches the caller, unlike a failure within one slot.
QList<Pkcs11CertContainer> Pkcs11CertStore::getContainers()
{
    QList<Pkcs11CertContainer> containers;
    reloadLibrary();
    for (CK_SLOT_ID slot : library->getSlots(CK_TRUE))
        listSlot(slot, containers);
    return containers;
}

void Pkcs11CertStore::listSlot(CK_SLOT_ID slot, QList<Pkcs11CertContainer>& containers)
{
    CK_SESSION_HANDLE listingSession = CK_INVALID_HANDLE;
    runRecoverable(Q_FUNC_INFO, [&] {
        const Pkcs11SlotInfo slotInfo = library->getSlotInfo(slot);
        const Pkcs11TokenInfo tokenInfo = library->getTokenInfo(slot);
        const CK_SESSION_HANDLE loginSession = library->openReadOnlySession(slot);
        // Recorded before the login and left open on purpose of the login state: PKCS#11 drops a
        // login when the application's last session with the token closes, so closing only the
        // listing session keeps it.
        library->sessionMap.insert(slot, loginSession);
        // This sets the store's own flag, so the PIN form stays on for the slots and listings that
        // follow.
        if (definitionType == 1 && requiresLoginBeforeListing(slotInfo, tokenInfo))
            showPinForm = true;
        const bool loggedIn = library->isUserLoggedIn(loginSession);
        if (!loggedIn && showPinForm)
            library->login(loginSession, slotInfo, tokenInfo, false);
        // A login counts for all sessions of the application with the token, so this second
        // session sees the same objects as the one that logged in.
        listingSession = library->openReadOnlySession(slot);
        const QList<X509Certificate2Ultra> certificates = findCertificateObjects(listingSession);
        // The handle is cleared before the close, so a close that fails is not tried again below.
        library->closeSession(std::exchange(listingSession, CK_INVALID_HANDLE));
        containers.append(Pkcs11CertContainer(slotInfo, tokenInfo, loggedIn, certificates));
    });
    // Reached with a valid handle only when reading the certificates failed. A failure of this
    // close is caught too, so the remaining slots are still listed.
    if (listingSession != CK_INVALID_HANDLE)
        runRecoverable<Caught::AppExceptionOnly>(Q_FUNC_INFO, [&] { library->closeSession(listingSession); });
}

QList<X509Certificate2Ultra> Pkcs11CertStore::findCertificateObjects(CK_SESSION_HANDLE session)
{
    CK_BBOOL onToken = CK_TRUE;
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE certificateType = CKC_X_509;
    // The entries point at the three locals above, which must stay alive until findObjects
    // returns. An object has to match all three to be found.
    CK_ATTRIBUTE search[] = {
        {CKA_TOKEN, &onToken, sizeof(onToken)},
        {CKA_CLASS, &certificateClass, sizeof(certificateClass)},
        {CKA_CERTIFICATE_TYPE, &certificateType, sizeof(certificateType)},
    };
    QList<X509Certificate2Ultra> certificates;
    for (CK_OBJECT_HANDLE object : library->findObjects(session, search, std::size(search)))
        certificates.append(X509Certificate2Ultra(library->getAttributeValue(session, object, CKA_VALUE), QSsl::Der));
    return certificates;
}

// Looks for the markers in the slot description and the token label, ignoring case. "SIG_ZEP" does
// not contain "SIG_EP", so both are needed.
bool Pkcs11CertStore::requiresLoginBeforeListing(const Pkcs11SlotInfo& slotInfo, const Pkcs11TokenInfo& tokenInfo)
{
    const QString description = slotInfo.getSlotDescription().trimmed();
    const QString label = tokenInfo.getLabel().trimmed();
    for (const QString& text : {description, label}) {
        for (const QLatin1String marker : {QLatin1String("SIG_ZEP"), QLatin1String("SIG_EP")}) {
            if (text.contains(marker, Qt::CaseInsensitive))
                return true;
        }
    }
    return false;
}

Pkcs11SignatureGenerator* Pkcs11CertStore::getSignatureGenerator(const QString& tokenLabel, const QString& tokenSerial,
                                                                 const X509Certificate2Ultra& certificate)
{
    if (generator && generator->getTokenLabel() == tokenLabel && generator->getTokenSerial() == tokenSerial
        && generator->getCertificate().equals(certificate))
        return generator;
    // The member becomes null before the new object is built, so a constructor that throws leaves
    // no dangling pointer behind.
    delete std::exchange(generator, nullptr);
    // The generator receives the module pointer as it stands, so the module has to be loaded
    // before this call.
    generator = new Pkcs11SignatureGenerator(library, tokenLabel, tokenSerial, certificate, signatureType);
    return generator;
}

// Does nothing while a module is loaded; a new path or option takes effect through reloadLibrary.
void Pkcs11CertStore::loadLibrary()
{
    if (!library)
        library = new Pkcs11Library(libraryPath, signatureType, savePinOption, pin1Name, pin2Name, QString());
}

void Pkcs11CertStore::unloadLibrary()
{
    // The generator goes first because it was given the library pointer. Both members end up null,
    // so a second call has nothing left to delete.
    delete std::exchange(generator, nullptr);
    delete std::exchange(library, nullptr);
}

void Pkcs11CertStore::reloadLibrary()
{
    unloadLibrary();
    loadLibrary();
}
