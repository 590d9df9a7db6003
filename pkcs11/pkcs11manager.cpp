/*
 * Runs the work of one request against a PKCS#11 module: listing slots, reading certificates,
 * making a key pair with its certificate request, or creating an object. findUsablePkcs11Library
 * picks a module path that an operation can then be given. Each operation passes its work as a
 * lambda to runOperation, which loads the module, runs the lambda and turns an AppException into
 * the error half of the result. Apart from the slot listing, the lambdas go through openToken for
 * a session, fill a response from what the token returns, and close the session before
 * serialising.
 */
#include "pkcs11/pkcs11manager.h"

#include "core/appexception.h"
#include "core/boundary.h"
#include "core/pathchecks.h"
#include "core/pkcs11exception.h"
#include "core/pkcs11library.h"
#include "pkcs11/XmlParser/operationxmlnamespace.h"
#include "pkcs11/createobjectresponse.h"
#include "pkcs11/generatecsrresponse.h"
#include "pkcs11/getcertificatesresponse.h"
#include "pkcs11/getslotsresponse.h"
#include "pkcs11/pkcs10request.h"

#include <QDebug>

#include <memory>
#include <optional>

namespace {

// The value is 0x80000007, in the range PKCS#11 leaves to vendors, so its meaning rests with the
// token's module. generateCsr reads it from the private key.
const CK_ATTRIBUTE_TYPE kKovDataAttribute = CKA_VENDOR_DEFINED | 0x7;

// The token an operation works on, with its session open.
struct FoundToken
{
    CK_SLOT_ID slot = 0;
    // Both descriptions stay empty until openToken has read them.
    std::optional<Pkcs11SlotInfo> slotInfo;
    std::optional<Pkcs11TokenInfo> tokenInfo;
    QString platform;
    CK_SESSION_HANDLE session = 0;

    // Needs both descriptions filled, as it dereferences them. openToken returns a token only
    // after both reads succeeded, which is why both return values can be set to CKR_OK.
    SlotRecord record() const
    {
        SlotRecord record;
        record.setSlotId(slot);
        record.setSlotInfo(*slotInfo);
        record.setSlotInfoRv(CKR_OK);
        record.setTokenInfo(*tokenInfo);
        record.setTokenInfoRv(CKR_OK);
        record.setTokenPlatform(platform);
        return record;
    }
};

enum class SessionKind { ReadOnly, ReadWrite };

// Throws when no slot matches, before a session is opened or a PIN asked for. On success the
// session belongs to the caller, who closes it once the token work is done.
FoundToken openToken(Pkcs11Manager& manager, Pkcs11Library* library, const Pkcs11LibraryData& libraryData,
                     const QString& xmlNamespace, const QString& serialNumber, const QString& label,
                     SessionKind sessionKind)
{
    qDebug().noquote() << QStringLiteral("Looking for token with serial number ") + serialNumber
                              + QStringLiteral(" and possibly label ") + label;
    FoundToken token;
    if (!manager.findSlot(xmlNamespace, library, serialNumber, label, &token.slot))
        throw AppException(QStringLiteral("SpecifiedTokenNotFound"), PENVORA_SITE, QString());
    // The descriptions are read ahead of the login because it takes both; generateCsr later hands
    // the same two to signHash.
    token.slotInfo = library->getSlotInfo(token.slot);
    token.tokenInfo = library->getTokenInfo(token.slot);
    token.platform = library->getTokenPlatform(token.slot);
    token.session = sessionKind == SessionKind::ReadOnly ? library->openReadOnlySession(token.slot)
                                                         : library->openReadWriteSession(token.slot);
    // No login takes place when the library data turns the PIN form off or the session already
    // counts as logged in.
    if (libraryData.getShowPinForm() && !library->isUserLoggedIn(token.session))
        library->login(token.session, *token.slotInfo, *token.tokenInfo, true);
    return token;
}

// The null pointer and zero length mean "no parameter", so this suits only mechanisms that take
// none; CKM_RSA_PKCS_PSS, for example, needs one and cannot be expressed here.
CK_MECHANISM mechanismOf(CK_MECHANISM_TYPE type)
{
    return CK_MECHANISM{type, nullptr, 0};
}

}

Pkcs11Manager::Pkcs11Manager(QObject* parent) : QObject(parent) { }

// The order of the locations is the order of preference, as the first fit ends the search. Nothing
// is loaded here; the answer rests on the path and the declared architecture alone.
QString Pkcs11Manager::findUsablePkcs11Library(Pkcs11LibraryData& libraryData)
{
    const int processArchitecture = is64BitBuild() ? 2 : 1;
    for (const Location& location : libraryData.getLocations()) {
        if (!isAbsoluteExistingPath(location.path)) {
            qInfo().noquote() << QStringLiteral("Skipping PKCS#11 library ") + location.path
                                     + QStringLiteral(" because it was not found.");
            continue;
        }
        // Architecture 0 fits any process. With existing files declared as 1, 0 and 2, a 64-bit
        // process (2) skips the first and takes the second, never reaching the exact match.
        if (location.architecture == 0 || location.architecture == processArchitecture)
            return location.path;
        qInfo().noquote() << QStringLiteral("Skipping PKCS#11 library ") + location.path
                                 + QStringLiteral(" because of architecture mismatch.");
    }
    return QString();
}

// Writes the slot only on a match. Since 0 can be a real slot ID, callers must go by the return
// value and not by the number. If several tokens match, the first in the module's order wins.
bool Pkcs11Manager::findSlot(const QString& xmlNamespace, Pkcs11Library* library, const QString& serialNumber,
                             const QString& label, CK_SLOT_ID_PTR slot)
{
    // For example, a token with serial "12" and label "A" is found for a request with serial "12"
    // and label "B" in this version, but in no other.
    const bool serialDecides = xmlNamespace == OperationXmlNamespace::version20221229();
    for (const CK_SLOT_ID candidate : library->getSlots(CK_TRUE)) {
        qDebug().noquote() << QStringLiteral("Examining slot with slotId ") + QString::number(candidate);
        bool matches = false;
        // The flag is assigned only after the token was read, so a read that throws leaves it
        // false and the slot counts as no match.
        runRecoverable(Q_FUNC_INFO, [&] {
            const Pkcs11TokenInfo tokenInfo = library->getTokenInfo(candidate);
            matches = tokenInfo.getSerialNumber() == serialNumber && (serialDecides || tokenInfo.getLabel() == label);
        });
        if (matches) {
            *slot = candidate;
            qInfo() << "Matching slot found";
            return true;
        }
    }
    qInfo() << "Matching slot not found";
    return false;
}

// The first text of the pair is the error, the second the response. The work receives the loaded
// module and a copy of the library data made for this run.
template <typename Work>
QPair<QString, QString> Pkcs11Manager::runOperation(const Pkcs11LibraryData& requestLibraryData,
                                                    const QString& libraryPath, Work work)
{
    const Pkcs11LibraryData libraryData(requestLibraryData);
    // Declared outside the work: the module is finalised and unloaded only once the result is made,
    // on success and failure alike.
    std::unique_ptr<Pkcs11Library> library;
    QPair<QString, QString> result;
    // Any other failure goes on to the task that runs the operation.
    atBoundary<Caught::AppExceptionOnly>(
        Q_FUNC_INFO,
        [&] {
            library =
                std::make_unique<Pkcs11Library>(libraryPath, SignatureType::Single, false, libraryData.getPin1Name(),
                                                libraryData.getPin2Name(), libraryData.getVendorExtensions());
            // Connected before the work starts, so that a PIN request during login or signing is
            // passed on. If the work runs on another thread than this object's, Qt's automatic
            // connection queues the signal.
            connect(library.get(), &Pkcs11Library::pinRequestedSignal, this, &Pkcs11Manager::pinRequestedSignal);
            result = qMakePair(QString(), work(library.get(), libraryData));
        },
        [&](const AppException* failure) { result = qMakePair(failure->getMessage(), QString()); });
    return result;
}

QPair<QString, QString> Pkcs11Manager::getSlots(const QString& nonce,
                                                PenvoraPkcs11OperationData<GetSlotsOperationData>* data,
                                                const QString& libraryPath)
{
    return runOperation(*data->library, libraryPath, [&](Pkcs11Library* library, const Pkcs11LibraryData&) {
        GetSlotsResponse response;
        response.setNonce(nonce);
        response.setLibraryPath(library->getLibraryPath());
        // CK_FALSE includes slots without a token, whereas findSlot asks with CK_TRUE for those
        // that hold one.
        for (const CK_SLOT_ID slot : library->getSlots(CK_FALSE)) {
            SlotRecord record;
            record.setSlotId(slot);
            // The two descriptions are read under separate handlers, so one failing read costs
            // neither the other nor the rest of the list. A slot whose token read fails with
            // CKR_TOKEN_NOT_PRESENT (0xE0) is still listed, with TokenInfoRv 224 and an empty
            // TokenInfo.
            try {
                record.setSlotInfo(library->getSlotInfo(slot));
                record.setSlotInfoRv(CKR_OK);
            } catch (const Pkcs11Exception& e) {
                record.setSlotInfoRv(e.getErrorCode());
            }
            try {
                record.setTokenInfo(library->getTokenInfo(slot));
                record.setTokenInfoRv(CKR_OK);
            } catch (const Pkcs11Exception& e) {
                record.setTokenInfoRv(e.getErrorCode());
            }
            record.setTokenPlatform(library->getTokenPlatform(slot));
            response.getSlots().append(record);
        }
        return response.serialize(data->xmlNamespace);
    });
}

QPair<QString, QString> Pkcs11Manager::getCertificates(const QString& nonce,
                                                       PenvoraPkcs11OperationData<GetCertificatesOperationData>* data,
                                                       const QString& libraryPath)
{
    return runOperation(*data->library, libraryPath, [&](Pkcs11Library* library, const Pkcs11LibraryData& libraryData) {
        const GetCertificatesOperationData& operation = *data->operation;
        // Searching and reading objects changes nothing on the token, so a read-only session is
        // enough.
        const FoundToken token =
            openToken(*this, library, libraryData, data->xmlNamespace, operation.getTokenSerialNumber(),
                      operation.getTokenLabel(), SessionKind::ReadOnly);
        GetCertificatesResponse response;
        response.setNonce(nonce);
        response.setLibraryPath(library->getLibraryPath());
        response.setSlot(token.record());
        response.setCertificates(findCertificates(library, token.session));
        library->closeSession(token.session);
        return response.serialize(data->xmlNamespace);
    });
}

QPair<QString, QString> Pkcs11Manager::generateCsr(const QString& nonce,
                                                   PenvoraPkcs11OperationData<GenerateCsrOperationData>* data,
                                                   const QString& libraryPath)
{
    return runOperation(*data->library, libraryPath, [&](Pkcs11Library* library, const Pkcs11LibraryData& libraryData) {
        const GenerateCsrOperationData& operation = *data->operation;
        // A request that could never be finished must not leave a key pair on the token or ask for a PIN.
        Pkcs10Request::checkMechanisms(operation.getGenerateKeyPairMechanism(), operation.getCsrDigestMechanism(),
                                       operation.getCsrSigningMechanism());
        const FoundToken token =
            openToken(*this, library, libraryData, data->xmlNamespace, operation.getTokenSerialNumber(),
                      operation.getTokenLabel(), SessionKind::ReadWrite);
        Pkcs10Request request;
        // Set ahead of the key generation, so that a subject that makes this throw leaves no new
        // key pair behind.
        request.setSubject(operation.getCsrSubject());

        CK_MECHANISM keyPairMechanism = mechanismOf(operation.getGenerateKeyPairMechanism());
        CK_OBJECT_HANDLE publicKey = 0;
        CK_OBJECT_HANDLE privateKey = 0;
        library->generateKeyPair(token.session, &keyPairMechanism, operation.getPublicKeyAttributes(),
                                 operation.getPrivateKeyAttributes(), &publicKey, &privateKey);
        // Only the public half is read out; the private key is used through its handle.
        QByteArray modulus = library->getAttributeValue(token.session, publicKey, CKA_MODULUS);
        QByteArray exponent = library->getAttributeValue(token.session, publicKey, CKA_PUBLIC_EXPONENT);
        request.setRsaPublicKey(modulus, exponent);
        if (operation.getKovData()) {
            // This attribute comes from the private key object, unlike the modulus and exponent.
            QByteArray kovData = library->getAttributeValue(token.session, privateKey, kKovDataAttribute);
            request.setKovDataAttibute(kovData);
        }
        QString provider = operation.getEnrollmentCspProvider();
        if (!provider.isEmpty())
            request.setEnrollmentCspProviderAttribute(provider);

        // The signature covers exactly these bytes, so the subject, public key and optional
        // attributes must all be set by now.
        const QByteArray requestInfo = request.getDerEncodedCertificationRequestInfo();
        CK_MECHANISM digestMechanism = mechanismOf(operation.getCsrDigestMechanism());
        const QByteArray digest = library->computeHash(token.session, &digestMechanism, requestInfo);
        // The DigestInfo names the digest algorithm beside the digest. In the PKCS#1 layout a
        // 32-byte SHA-256 digest becomes 51 bytes: a 19-byte prefix and the digest.
        const QByteArray digestInfo = Pkcs10Request::createPkcs1DigestInfo(digest, operation.getCsrDigestMechanism());
        // A key with CKA_ALWAYS_AUTHENTICATE wants a fresh authentication for each use, so the
        // login from openToken does not cover the signing; signHash is told so and gets the
        // descriptions along with it.
        const bool alwaysAuthenticate = library->getCkaAlwaysAuthenticateValue(token.session, privateKey);
        CK_MECHANISM signingMechanism = mechanismOf(operation.getCsrSigningMechanism());
        const QByteArray signature = library->signHash(token.session, privateKey, &signingMechanism, digestInfo,
                                                       alwaysAuthenticate, *token.slotInfo, *token.tokenInfo);
        // Takes the same two mechanisms that produced the signature, and needs the public key set
        // earlier to verify it.
        request.setSignature(signature, operation.getCsrDigestMechanism(), operation.getCsrSigningMechanism());

        const QByteArray pem = request.getPemEncodedCertificationRequest();
        // An empty text is the builder's sign of failure; throwing turns it into an error result
        // instead of a response without a request.
        if (pem.isEmpty())
            throw AppException(QStringLiteral("Unable to PEM encode X509_REQ"), PENVORA_SITE,
                               AppException::defaultGeneralMessage());
        GenerateCsrResponse response;
        response.setNonce(nonce);
        response.setLibraryPath(library->getLibraryPath());
        response.setSlot(token.record());
        response.setCsr(pem);
        library->closeSession(token.session);
        return response.serialize(data->xmlNamespace);
    });
}

QPair<QString, QString> Pkcs11Manager::createObject(const QString& nonce,
                                                    PenvoraPkcs11OperationData<CreateObjectOperationData>* data,
                                                    const QString& libraryPath)
{
    return runOperation(*data->library, libraryPath, [&](Pkcs11Library* library, const Pkcs11LibraryData& libraryData) {
        const CreateObjectOperationData& operation = *data->operation;
        // PKCS#11 allows token objects to be created only in a read-write session.
        const FoundToken token =
            openToken(*this, library, libraryData, data->xmlNamespace, operation.getTokenSerialNumber(),
                      operation.getTokenLabel(), SessionKind::ReadWrite);
        CK_OBJECT_HANDLE object = 0;
        // The new handle is not reported; the response names just the slot, and a failure shows as
        // an exception.
        library->createObject(token.session, operation.getObjectAttributes(), &object);
        CreateObjectResponse response;
        response.setNonce(nonce);
        response.setLibraryPath(library->getLibraryPath());
        response.setSlot(token.record());
        library->closeSession(token.session);
        return response.serialize(data->xmlNamespace);
    });
}

QList<QSslCertificate> Pkcs11Manager::findCertificates(Pkcs11Library* library, CK_SESSION_HANDLE session)
{
    CK_BBOOL onToken = CK_TRUE;
    CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE certificateType = CKC_X_509;
    // An object must match all three attributes. CKA_TOKEN leaves out objects that live only in a
    // session. The entries point at the locals above, which must stay alive until the search is
    // done.
    CK_ATTRIBUTE search[] = {
        {CKA_TOKEN, &onToken, sizeof(onToken)},
        {CKA_CLASS, &objectClass, sizeof(objectClass)},
        {CKA_CERTIFICATE_TYPE, &certificateType, sizeof(certificateType)},
    };
    QList<QSslCertificate> certificates;
    for (const CK_OBJECT_HANDLE object : library->findObjects(session, search, CK_ULONG(std::size(search))))
        certificates.append(QSslCertificate(library->getAttributeValue(session, object, CKA_VALUE), QSsl::Der));
    return certificates;
}
