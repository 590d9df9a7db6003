#pragma once

#include "core/cryptoki.h"
#include "core/penvoraglobal.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/createobjectoperationdata.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/generatecsroperationdata.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/getcertificatesoperationdata.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/getslotsoperationdata.h"
#include "pkcs11/XmlParser/OperationData/penvorapkcs11operationdata.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QString>

class Pkcs11Library;

// The four token operations of an accepted request, each against its own instance of the request's
// module, and the choice of that module. It holds no state, so its operations may run on any thread.
// Each operation returns (error text, response XML) with exactly one of the two filled, and throws
// nothing but exceptions that are not the library's own.
class PENVORA_EXPORT Pkcs11Manager : public QObject
{
    Q_OBJECT

public:
    explicit Pkcs11Manager(QObject* parent = nullptr);

    // The first location that exists and fits this process's architecture, or an empty string.
    QString findUsablePkcs11Library(Pkcs11LibraryData& libraryData);
    // In the 2022-12-29 version the serial number alone decides, in any other the label must match too.
    bool findSlot(const QString& xmlNamespace, Pkcs11Library* library, const QString& serialNumber,
                  const QString& label, CK_SLOT_ID_PTR slot);

    QPair<QString, QString> getSlots(const QString& nonce, PenvoraPkcs11OperationData<GetSlotsOperationData>* data,
                                     const QString& libraryPath);
    QPair<QString, QString> getCertificates(const QString& nonce,
                                            PenvoraPkcs11OperationData<GetCertificatesOperationData>* data,
                                            const QString& libraryPath);
    QPair<QString, QString> generateCsr(const QString& nonce,
                                        PenvoraPkcs11OperationData<GenerateCsrOperationData>* data,
                                        const QString& libraryPath);
    QPair<QString, QString> createObject(const QString& nonce,
                                         PenvoraPkcs11OperationData<CreateObjectOperationData>* data,
                                         const QString& libraryPath);

    // Every X.509 certificate object on the token; a value that does not decode stays a null certificate.
    QList<QSslCertificate> findCertificates(Pkcs11Library* library, CK_SESSION_HANDLE session);

Q_SIGNALS:
    // A running operation's module is about to ask for a PIN; emitted on this object's thread.
    void pinRequestedSignal();

private:
    template <typename Work>
    QPair<QString, QString> runOperation(const Pkcs11LibraryData& requestLibraryData, const QString& libraryPath,
                                         Work work);
};
