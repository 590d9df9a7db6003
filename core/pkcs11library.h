#pragma once

#include "core/cryptoki.h"
#include "core/penvoraglobal.h"
#include "core/pkcs11slotinfo.h"
#include "core/pkcs11tokeninfo.h"
#include "core/signaturetype.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

class Pkcs11Logger;
class QLibrary;

// One loaded and initialised PKCS#11 module; every Cryptoki call goes through its call log and a failed
// call throws. The module is finalised and unloaded with the object.
class PENVORA_EXPORT Pkcs11Library : public QObject
{
    Q_OBJECT

public:
    Pkcs11Library(const QString& path, SignatureType signatureType, bool savePinOption, QString pin1Name,
                  QString pin2Name, QString vendorExtensions);
    ~Pkcs11Library() override;

    QString getLibraryPath() const;
    bool getSavePinOption() const;

    QList<CK_SLOT_ID> getSlots(CK_BBOOL tokenPresent);
    Pkcs11SlotInfo getSlotInfo(CK_SLOT_ID slot);
    Pkcs11TokenInfo getTokenInfo(CK_SLOT_ID slot);
    CK_SESSION_HANDLE openReadOnlySession(CK_SLOT_ID slot);
    CK_SESSION_HANDLE openReadWriteSession(CK_SLOT_ID slot);
    void closeSession(CK_SESSION_HANDLE session);
    bool isUserLoggedIn(CK_SESSION_HANDLE session);
    void login(CK_SESSION_HANDLE session, const Pkcs11SlotInfo& slotInfo, const Pkcs11TokenInfo& tokenInfo,
               bool throwOnCancel);
    void contextLogin(CK_SESSION_HANDLE session, const Pkcs11SlotInfo& slotInfo, const Pkcs11TokenInfo& tokenInfo);
    void logout(CK_SESSION_HANDLE session);
    QList<CK_OBJECT_HANDLE> findObjects(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributeTemplate, CK_ULONG count);
    QByteArray getAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ULONG type);
    bool getCkaAlwaysAuthenticateValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key);
    QByteArray computeHash(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, const QByteArray& data);
    QByteArray signHash(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, CK_MECHANISM_PTR mechanism,
                        const QByteArray& data, bool alwaysAuthenticate, const Pkcs11SlotInfo& slotInfo,
                        const Pkcs11TokenInfo& tokenInfo);
    void generateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                         const QList<CK_ATTRIBUTE>& publicKeyTemplate, const QList<CK_ATTRIBUTE>& privateKeyTemplate,
                         CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey);
    void createObject(CK_SESSION_HANDLE session, const QList<CK_ATTRIBUTE>& objectTemplate,
                      CK_OBJECT_HANDLE_PTR object);
    QString getTokenPlatform(CK_SLOT_ID slot);

    // For each slot, the session that holds the token's login; kept by the certificate store and the
    // token signing, ended by the module's finalisation.
    QMap<CK_SLOT_ID, CK_SESSION_HANDLE> sessionMap;

Q_SIGNALS:
    void pinRequestedSignal();

private:
    // Throws the failed-call exception, from the caller's site, unless the call returned CKR_OK.
    static void check(CK_RV rv, const char* function, QString file, unsigned long line, QString caller);
    static void checkLength(CK_ULONG returned, CK_ULONG allocated, const char* function, QString file,
                            unsigned long line, QString caller);
    // The two-call length query of C_Digest and C_Sign; a cancel on the second call is the user's when
    // cancelable.
    template <typename Call>
    QByteArray queryOutput(const char* function, const QByteArray& data, bool cancelable, Call call);
    CK_SESSION_HANDLE openSession(CK_SLOT_ID slot, CK_FLAGS flags);
    QByteArray promptPin(const Pkcs11SlotInfo& slotInfo, const Pkcs11TokenInfo& tokenInfo, const QString& pinName,
                         bool* savePin);
    void dropCachedPin(CK_SLOT_ID slot);
    void wipeCachedPins();
    QString readTokenPlatform(CK_SESSION_HANDLE session);

    QString libraryPath;
    SignatureType signatureType;
    bool savePinOption;
    QString pin1Name;
    QString pin2Name;
    QString vendorExtensions;
    std::unique_ptr<QLibrary> module;
    std::unique_ptr<Pkcs11Logger> logger;
    // The signature PIN per slot in batch mode; each entry owns its bytes alone, so it can be wiped.
    QMap<CK_SLOT_ID, QByteArray> contextPinCache;
};
