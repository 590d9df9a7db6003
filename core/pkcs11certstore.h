#pragma once

#include "core/cryptoki.h"
#include "core/penvoraglobal.h"
#include "core/pkcs11certcontainer.h"
#include "core/signaturetype.h"

#include <QList>
#include <QObject>
#include <QString>

class Pkcs11Library;
class Pkcs11SignatureGenerator;

// One configured source of signing certificates: a PKCS#11 module file and how to use it. The store
// owns the loaded module and caches one signature generator over it.
class PENVORA_EXPORT Pkcs11CertStore : public QObject
{
    Q_OBJECT

public:
    // definitionType: 1 from the '|'-separated text, 2 from the JSON array.
    Pkcs11CertStore(const QString& name, const QString& libraryPath, bool pathDefinedByUser,
                    const QString& architecture, bool showPinForm, const QString& pin1Name, const QString& pin2Name,
                    int definitionType);
    ~Pkcs11CertStore() override;

    QString getName() const;
    QString getLibraryPath() const;
    QString getArchitecture() const;
    bool getShowPinForm() const;
    QString getPin1Name() const;
    QString getPin2Name() const;
    bool isPathDefinedByUser() const;
    int getDefinitionType() const;

    // Only the store whose module the user picks takes a new path.
    void setLibraryPath(const QString& path);
    void setSignatureType(SignatureType signatureType);
    void setSavePinOption(bool savePinOption);
    bool getSavePinOption() const;

    bool isUsable() const;
    // Whether the module file is a 64-bit image; false, with a warning, when that cannot be read.
    static bool is64BitLibrary(const QString& path);

    // One container per token, each slot from a freshly loaded module; a failing slot is skipped.
    QList<Pkcs11CertContainer> getContainers();
    // The store keeps ownership; the same label, serial and certificate give the cached generator.
    Pkcs11SignatureGenerator* getSignatureGenerator(const QString& tokenLabel, const QString& tokenSerial,
                                                    const X509Certificate2Ultra& certificate);

    void loadLibrary();
    void unloadLibrary();
    void reloadLibrary();

    static bool requiresLoginBeforeListing(const Pkcs11SlotInfo& slotInfo, const Pkcs11TokenInfo& tokenInfo);

private:
    QList<X509Certificate2Ultra> findCertificateObjects(CK_SESSION_HANDLE session);
    void listSlot(CK_SLOT_ID slot, QList<Pkcs11CertContainer>& containers);

    QString name;
    QString libraryPath;
    bool pathDefinedByUser;
    QString architecture;
    bool showPinForm;
    SignatureType signatureType = SignatureType::Single;
    bool savePinOption = false;
    QString pin1Name;
    QString pin2Name;
    int definitionType;
    Pkcs11Library* library = nullptr;
    Pkcs11SignatureGenerator* generator = nullptr;
};
